// What starts by itself when the user logs in or the machine boots, and whether it
// is switched on: launchd property lists, the login-item helpers applications carry,
// the applications in the user's login-items list, and on the live Linux system the
// desktop autostart entries and service-manager units.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/apps/app_bundle.h"
#include "platform/url.h"

namespace tw {

struct AppLoginItemInfo {
  AppBundlePtr appBundle;        // the owning application
  AppBundlePtr loginItemBundle;  // the helper; null for an entry of the login-items list
};

struct LaunchItemType {
  enum class Kind {
    appLoginItem,    // an application's login item (nested helper, or the login-items list)
    userAgent,       // a property list in the user's Library/LaunchAgents
    globalAgent,     // a property list in /Library/LaunchAgents
    globalDaemon,    // a property list in /Library/LaunchDaemons
    autostartEntry,  // a desktop autostart entry (Linux)
    userUnit,        // a unit of the user's service manager (Linux)
    systemUnit,      // a unit of the system's service manager (Linux)
  };
  Kind kind = Kind::userAgent;
  std::optional<AppLoginItemInfo> itemInfo;  // appLoginItem only

  static LaunchItemType appLoginItem(AppLoginItemInfo info) { return {Kind::appLoginItem, std::move(info)}; }
  static LaunchItemType of(Kind kind) { return {kind, std::nullopt}; }
};

// A short name for a kind ("userAgent", "autostartEntry", ...).
const char* launchItemKindName(LaunchItemType::Kind kind);

class LaunchStatus {
 public:
  virtual ~LaunchStatus() = default;
  virtual bool isAutoStartEnabled() const = 0;
};

class LaunchStatusUpdatable {
 public:
  virtual ~LaunchStatusUpdatable() = default;
  // Asks the system for the wanted state; true when a change was requested.
  virtual bool setAutoStartEnabled(bool wanted) = 0;
};

class LaunchItem : public LaunchStatus, public LaunchStatusUpdatable {
 public:
  LaunchItem(platform::URL url, LaunchItemType itemType);

  platform::URL url;
  LaunchItemType itemType;

  // The identifier of the bundle at `url`; empty when it is not a bundle or has none.
  const std::string& bundleId() const { return _bundleId; }
  // The "Label" text of the property list at `url`; none when absent or not text.
  std::optional<std::string> getPlistItemLabel() const;
  // What names the item to launchd, the desktop or the service manager: the property
  // list's label, the helper's or application's identifier, the desktop file name or
  // the unit name. Empty when there is none.
  std::string label() const;

  bool isAutoStartEnabled() const override;
  bool setAutoStartEnabled(bool wanted) override;

  // Equality and hash use the bundle identifier only.
  friend bool operator==(const LaunchItem& a, const LaunchItem& b) { return a._bundleId == b._bundleId; }

  // Waits until every login-items list change started by setAutoStartEnabled has ended.
  static void waitForPendingChanges();

 private:
  std::string _bundleId;
};

}  // namespace tw

template <>
struct std::hash<tw::LaunchItem> {
  std::size_t operator()(const tw::LaunchItem& item) const noexcept { return std::hash<std::string>{}(item.bundleId()); }
};
