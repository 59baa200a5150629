/*
 * Collects every startup item in one search whose collectors run concurrently on a global queue
 * inside a dispatch group. Each collector writes its own field of a shared Results, so no two
 * tasks fill the same vector; the launchd lists, application helpers and login-items list always
 * run, the autostart entries and service units only on the live system. Before the tasks start,
 * the shared ItemsStatusManager has its login-items snapshot emptied and its URL list reset, so
 * the login-items task takes a fresh snapshot and refills the list. When all tasks end, the main
 * queue joins the parts and hands them to the delegate.
 */
#include "core/startup/launch_items_finder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/apps/app_bundle_loader.h"
#include "core/apps/app_discovery.h"
#include "core/foundation/analytics.h"
#include "core/startup/items_status_manager.h"
#include "platform/autostart_entries.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/systemd_units.h"

namespace tw {
namespace {

using platform::Locations;
using platform::URL;
using Kind = LaunchItemType::Kind;

constexpr const char* kOwnIdentifier = "com.norvane.Tidewell";

// Follows links, so a link to a folder counts as a folder.
bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Every entry of `folder`, hidden ones included, in name order; nothing when unreadable.
std::vector<URL> folderEntries(const std::string& folder) {
  std::vector<URL> urls;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return urls;
  std::vector<std::string> names;
  // Names are gathered first and sorted bytewise, so the order does not depend on the file system;
  // each URL is marked as a folder when its path stats as one.
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    urls.push_back(URL::fileURL(path, isDirectory(path)));
  }
  return urls;
}

void appendItems(std::vector<LaunchItem>& items, const std::string& folder, Kind kind) {
  for (auto& url : folderEntries(folder)) items.emplace_back(std::move(url), LaunchItemType::of(kind));
}

// The helper bundle at `url`: an ordinary bundle, or a wrapped one inside /Applications.
AppBundlePtr loadHelperBundle(const URL& url, const AppBundleLoader& loader) {
  // An ordinary bundle is tried first; only paths containing "/Applications/" may be read as
  // wrapped bundles.
  if (auto bundle = MacAppBundle::make(url)) return std::make_shared<MacAppBundle>(std::move(*bundle));
  if (contains(url.path(), "/Applications/")) {
    if (auto bundle = WrappedBundle::make(url, loader.uuidMapper())) return std::make_shared<WrappedBundle>(std::move(*bundle));
  }
  return nullptr;
}

}  // namespace

LaunchdManagedItemsFinder::LaunchdManagedItemsFinder(std::weak_ptr<LaunchItemsFinderDelegate> delegate)
    : _delegate(std::move(delegate)), _operationQueue(platform::OperationQueue::make("LaunchdManagedItemsFinder")) {}

std::shared_ptr<LaunchItemsFinder> makeLaunchItemsFinder(const std::shared_ptr<LaunchItemsFinderDelegate>& delegate) {
  return std::make_shared<LaunchdManagedItemsFinder>(delegate);
}

std::vector<LaunchItem> LaunchdManagedItemsFinder::launchdItems() const {
  std::vector<LaunchItem> items;
  // Global agents come before daemons, and both before the user's agents; a missing Library folder
  // adds nothing.
  const std::string machineLibrary = Locations::system("/Library");
  if (isDirectory(machineLibrary)) {
    appendItems(items, machineLibrary + "/" + agentsFolder, Kind::globalAgent);
    appendItems(items, machineLibrary + "/" + daemonsFolder, Kind::globalDaemon);
  }
  const std::string userLibrary = Locations::home() + "/Library";
  if (isDirectory(userLibrary)) appendItems(items, userLibrary + "/" + agentsFolder, Kind::userAgent);
  // Our own agents stay out of the list, whichever folder holds them.
  std::erase_if(items, [](const LaunchItem& item) {
    // Matching is by substring: any path containing kOwnIdentifier is removed, and any name
    // containing ".plist" anywhere stays.
    return contains(item.url.path(), kOwnIdentifier) || !contains(item.url.lastPathComponent(), ".plist");
  });
  return items;
}

std::vector<LaunchItem> LaunchdManagedItemsFinder::appLoginItems() const {
  AppBundleLoader loader;  // a fresh mapper per search
  std::vector<LaunchItem> items;
  std::unordered_set<LaunchItem> seen;
  // Only applications that load and carry Contents/Library/LoginItems are examined; each entry of
  // that folder that loads as a helper becomes an item.
  for (const auto& appURL : appURLCandidates({Locations::system("/Applications")})) {
    AppBundlePtr app = loader.loadBundle(appURL);
    if (!app) continue;
    const std::string loginItems = appURL.path() + "/Contents/Library/LoginItems";
    if (!isDirectory(loginItems)) continue;
    for (const auto& helperURL : folderEntries(loginItems)) {
      AppBundlePtr helper = loadHelperBundle(helperURL, loader);
      if (!helper) continue;
      LaunchItem item(helperURL, LaunchItemType::appLoginItem({app, helper}));
      if (contains(item.bundleId(), kOwnIdentifier)) continue;
      // Items hash and compare by bundle identifier, so a helper whose identifier was already met,
      // in this or another application, is kept only the first time.
      if (seen.insert(item).second) items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<LaunchItem> LaunchdManagedItemsFinder::specialLoginItems() const {
  AppBundleLoader loader;
  std::vector<LaunchItem> items;
  // Entries whose URL does not resolve or whose target does not load as a bundle are left out; the
  // helper is null, as for every login-items list entry.
  for (const auto& entry : ItemsStatusManager::shared().loginItemsSnapshot()) {
    auto url = entry.resolvedURL();
    if (!url) continue;
    AppBundlePtr bundle = loader.loadBundle(*url);
    if (!bundle) continue;
    items.emplace_back(*url, LaunchItemType::appLoginItem({bundle, nullptr}));
  }
  return items;
}

std::vector<LaunchItem> LaunchdManagedItemsFinder::linuxItems(std::vector<std::string>& notes) const {
  std::vector<LaunchItem> items;
  for (const auto& entry : platform::readAutostartEntries(platform::AutostartFolders::current())) {
    items.emplace_back(URL::fileURL(entry.path), LaunchItemType::of(Kind::autostartEntry));
  }
  // Autostart entries are kept whatever follows; only the units need a running service manager.
  if (!platform::systemdIsRunning()) {
    notes.push_back("systemd is not running here: service units are left out");
    return items;
  }
  auto& manager = ItemsStatusManager::shared();
  struct Source {
    platform::UnitScope scope;
    Kind kind;
    const char* note;
  };
  for (const Source& source : {Source{platform::UnitScope::system, Kind::systemUnit,
                                      "the system's service manager did not answer: system units are left out"},
                               Source{platform::UnitScope::user, Kind::userUnit,
                                      "the user's service manager did not answer: user units are left out"}}) {
    auto states = platform::unitFileStates(source.scope);
    if (!states) {
      notes.push_back(source.note);
      continue;
    }
    // The states are cached before listing, so isAutoStartEnabled on these items reads the cache
    // instead of asking per unit; a scope whose states cannot be read adds a note and no units.
    manager.setUnitStates(source.scope, *states);
    for (const auto& unit : platform::installableUnits(source.scope, platform::unitFolders(source.scope))) {
      items.emplace_back(URL::fileURL(unit.path), LaunchItemType::of(source.kind));
    }
  }
  return items;
}

void LaunchdManagedItemsFinder::findItems() {
  analytics()->report(AnalyticsEvent::startupSearchBegan);
  auto& manager = ItemsStatusManager::shared();
  // Emptying the snapshot makes the first reader in the tasks below take a new one; the URL list
  // becomes an empty list rather than none until the login-items task refills it.
  manager.emptyLoginItemsSnapshot();
  manager.setSpecialAPPStatusDict(std::vector<URL>{});

  struct Results {
    std::vector<LaunchItem> launchd, appLogin, special, native;
    std::vector<std::string> notes;
  };
  auto results = std::make_shared<Results>();
  auto group = std::make_shared<platform::DispatchGroup>();
  auto queue = platform::DispatchQueue::global(platform::QoS::defaultQoS);
  // The tasks keep what they need by value: the search outlives neither its
  // delegate's weak reference nor these copies.
  auto self = std::make_shared<LaunchdManagedItemsFinder>(_delegate);
  std::weak_ptr<LaunchItemsFinderDelegate> delegate = _delegate;

  group->async(queue, [self, results] { results->launchd = self->launchdItems(); });
  group->async(queue, [self, results] { results->appLogin = self->appLoginItems(); });
  // The URLs go into the manager's list before the items are built; the snapshot is cached, so
  // specialLoginItems reads the same list unless it was emptied meanwhile. The delegate hears of
  // these items on this background queue.
  group->async(queue, [self, results, delegate] {
    auto& status = ItemsStatusManager::shared();
    for (const auto& entry : status.loginItemsSnapshot()) {
      if (auto url = entry.resolvedURL()) status.appendSpecialAPPStatus(*url);
    }
    results->special = self->specialLoginItems();
    if (auto target = delegate.lock()) target->didFindSpecialLoginItems(results->special);
    analytics()->report(AnalyticsEvent::loginItemsRead);
  });
  // Only the live system adds this task, so `native` and `notes` stay empty elsewhere.
  if (Locations::isLiveRoot()) {
    group->async(queue, [self, results] { results->native = self->linuxItems(results->notes); });
  }
  // The handler captures the group so it lives until this runs; without a living delegate the
  // results are dropped.
  group->notify(platform::DispatchQueue::main(), [results, delegate, group] {
    auto target = delegate.lock();
    if (!target) return;
    std::vector<LaunchItem> all;
    // Parts are moved in a fixed order (launchd, application helpers, login-items list,
    // live-system items), so the full list does not depend on which task finished first.
    for (auto* part : {&results->launchd, &results->appLogin, &results->special, &results->native}) {
      all.insert(all.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
    }
    if (!results->notes.empty()) target->didLeaveOutSources(results->notes);
    target->didFindLaunchItems(all);
  });
}

}  // namespace tw
