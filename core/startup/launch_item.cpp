/*
 * Answers and changes whether a startup item is switched on, choosing by its kind. Launchd
 * property lists are looked up by their Label in ItemsStatusManager's disabled map, and
 * application helpers by their bundle identifier in the same map. Entries of the login-items list
 * are matched by application URL in the manager's URL list and changed asynchronously in its
 * pendingChanges group. Autostart entries are read from their desktop file; service units use the
 * unit states cached in the manager, asking the service manager on a miss.
 */
#include "core/startup/launch_item.h"

#include <algorithm>

#include "core/apps/bundle_reader.h"
#include "core/startup/items_status_manager.h"
#include "core/startup/login_items_list.h"
#include "core/startup/plist_content.h"
#include "platform/autostart_entries.h"
#include "platform/systemd_units.h"

namespace tw {
namespace {

using Kind = LaunchItemType::Kind;

// Only userUnit maps to the user scope; every other kind, the non-unit ones included, gives the
// system scope.
platform::UnitScope scopeOf(Kind kind) {
  return kind == Kind::userUnit ? platform::UnitScope::user : platform::UnitScope::system;
}

bool isLaunchdPropertyList(Kind kind) {
  return kind == Kind::userAgent || kind == Kind::globalAgent || kind == Kind::globalDaemon;
}

// launchd's view of `label`: enabled unless listed as disabled; unlisted labels are off.
bool launchdLabelEnabled(const std::string& label) {
  auto disabled = ItemsStatusManager::shared().disabledState(label);
  return disabled ? !*disabled : false;
}

// An empty answer is not cached, so the next query asks the service manager again.
std::string unitStateNow(platform::UnitScope scope, const std::string& name) {
  auto& manager = ItemsStatusManager::shared();
  if (auto state = manager.unitState(scope, name)) return *state;
  std::string state = platform::unitFileState(scope, name).value_or("");
  if (!state.empty()) manager.setUnitState(scope, name, state);
  return state;
}

}  // namespace

const char* launchItemKindName(Kind kind) {
  switch (kind) {
    case Kind::appLoginItem: return "appLoginItem";
    case Kind::userAgent: return "userAgent";
    case Kind::globalAgent: return "globalAgent";
    case Kind::globalDaemon: return "globalDaemon";
    case Kind::autostartEntry: return "autostartEntry";
    case Kind::userUnit: return "userUnit";
    case Kind::systemUnit: return "systemUnit";
  }
  return "unknown";
}

LaunchItem::LaunchItem(platform::URL url_, LaunchItemType itemType_) : url(std::move(url_)), itemType(std::move(itemType_)) {
  // The identifier is read once here and is private, so equality and hashing of the item stay
  // fixed even if `url` is reassigned later.
  if (auto bundle = openBundle(url.path()); bundle && bundle->identifier) _bundleId = *bundle->identifier;
}

std::optional<std::string> LaunchItem::getPlistItemLabel() const {
  // The property list is read from disk on every call, so a changed Label is seen without a new
  // search.
  auto content = readPlistContent(url.path());
  if (!content) return std::nullopt;
  auto it = content->find("Label");
  if (it == content->end() || !it->second.string()) return std::nullopt;
  return *it->second.string();
}

std::string LaunchItem::label() const {
  switch (itemType.kind) {
    case Kind::userAgent:
    case Kind::globalAgent:
    case Kind::globalDaemon:
      return getPlistItemLabel().value_or("");
    case Kind::appLoginItem:
      // A helper's identifier wins over its application's; the item's own bundle identifier is the
      // last resort.
      if (itemType.itemInfo && itemType.itemInfo->loginItemBundle) return itemType.itemInfo->loginItemBundle->bundleID().origin();
      if (itemType.itemInfo && itemType.itemInfo->appBundle) return itemType.itemInfo->appBundle->bundleID().origin();
      return _bundleId;
    case Kind::autostartEntry:
    case Kind::userUnit:
    case Kind::systemUnit:
      return url.lastPathComponent();
  }
  return {};
}

bool LaunchItem::isAutoStartEnabled() const {
  const Kind kind = itemType.kind;
  if (isLaunchdPropertyList(kind)) {
    auto label = getPlistItemLabel();
    return label ? launchdLabelEnabled(*label) : false;
  }
  if (kind == Kind::appLoginItem) {
    if (!itemType.itemInfo) return false;
    // A helper is judged by launchd's disabled map under its identifier; an entry of the
    // login-items list is on when its application's URL is in the manager's list.
    if (itemType.itemInfo->loginItemBundle) return launchdLabelEnabled(itemType.itemInfo->loginItemBundle->bundleID().origin());
    auto urls = ItemsStatusManager::shared().specialAPPStatusDict();
    if (!urls || !itemType.itemInfo->appBundle) return false;
    return std::find(urls->begin(), urls->end(), itemType.itemInfo->appBundle->url()) != urls->end();
  }
  if (kind == Kind::autostartEntry) {
    auto entry = platform::readAutostartEntry(platform::AutostartFolders::current(), url.lastPathComponent());
    return entry && platform::autostartEntryStarts(*entry, platform::currentDesktops());
  }
  return platform::unitStateIsEnabled(unitStateNow(scopeOf(kind), url.lastPathComponent()));
}

bool LaunchItem::setAutoStartEnabled(bool wanted) {
  auto& manager = ItemsStatusManager::shared();
  const Kind kind = itemType.kind;
  if (isLaunchdPropertyList(kind)) {
    auto label = getPlistItemLabel();
    if (!label) return false;
    auto disabled = manager.disabledState(*label);
    // A change is requested only when the state differs: a listed label already at the wanted
    // state returns false, and an unlisted label counts as off, so turning it off does nothing
    // while turning it on runs launchctl enable.
    if (disabled) {
      if (!*disabled == wanted) return false;
    } else if (!wanted) {
      return false;
    }
    manager.changeLaunchdState(*label, wanted);
    return true;
  }
  if (kind == Kind::appLoginItem) {
    if (!itemType.itemInfo) return false;
    if (const auto& helper = itemType.itemInfo->loginItemBundle) {
      if (isAutoStartEnabled() == wanted) return false;
      manager.changeLaunchdState(helper->bundleID().origin(), wanted);
      return true;
    }
    if (!itemType.itemInfo->appBundle || isAutoStartEnabled() == wanted) return false;
    const platform::URL appURL = itemType.itemInfo->appBundle->url();
    // The manager's list changes at once, so isAutoStartEnabled reports the new state before the
    // queued list edit has run; the task copies the URL and flag rather than referring to this
    // item.
    if (wanted) manager.appendSpecialAPPStatus(appURL);
    else manager.removeSpecialAPPStatus(appURL);
    manager.pendingChanges().async(platform::DispatchQueue::global(), [appURL, wanted] {
      if (wanted) addSpecialLoginItem(appURL);
      else removeSpecialLoginItem(appURL);
    });
    return true;
  }
  // Autostart entries and units compare with the current state first, so asking for the state
  // already in force returns false without touching anything.
  if (isAutoStartEnabled() == wanted) return false;
  if (kind == Kind::autostartEntry) {
    return platform::setAutostartEntryEnabled(platform::AutostartFolders::current(), url.lastPathComponent(), wanted,
                                             platform::currentDesktops());
  }
  const auto scope = scopeOf(kind);
  const std::string name = url.lastPathComponent();
  const bool changed = platform::setUnitEnabled(scope, name, wanted);
  // The new unit-file state is cached even when setUnitEnabled reports no change, replacing the
  // entry that isAutoStartEnabled reads.
  if (auto state = platform::unitFileState(scope, name)) manager.setUnitState(scope, name, *state);
  return changed;
}

// Blocks the calling thread until the queued login-items list edits in the group have finished.
void LaunchItem::waitForPendingChanges() { ItemsStatusManager::shared().pendingChanges().wait(); }

}  // namespace tw
