// The enabled state of startup items as the system keeps it, mirrored in memory:
// launchd's per-user disabled map, the resolved entries of the user's login-items
// list, the last snapshot of that list, and the enablement states of service-manager
// units. One lock guards all of it; it is reached from the finder's tasks, state
// queries and state changes on any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/startup/login_items_list.h"
#include "platform/dispatch.h"
#include "platform/systemd_units.h"
#include "platform/url.h"

namespace tw {

class ItemsStatusManager {
 public:
  // The shared instance; its creation reads the disabled map once.
  static ItemsStatusManager& shared();

  // Reads launchd's disabled map again (`launchctl print-disabled user/UID`).
  void refreshDisabledItems();
  // launchd's word for `label`: true = disabled, false = enabled; none when unlisted.
  std::optional<bool> disabledState(const std::string& label) const;
  std::map<std::string, bool> disabledItems() const;

  // The resolved URLs of the login-items list as of the last search.
  std::optional<std::vector<platform::URL>> specialAPPStatusDict() const;
  void setSpecialAPPStatusDict(std::optional<std::vector<platform::URL>> urls);
  void appendSpecialAPPStatus(const platform::URL& url);
  void removeSpecialAPPStatus(const platform::URL& url);

  // The login-items list snapshot: taken by the first reader after emptyLoginItemsSnapshot().
  std::vector<SharedLoginItem> loginItemsSnapshot();
  void emptyLoginItemsSnapshot();

  // Unit enablement states (scope and name → state), as last read.
  void setUnitStates(platform::UnitScope scope, std::map<std::string, std::string> states);
  std::optional<std::string> unitState(platform::UnitScope scope, const std::string& name) const;
  void setUnitState(platform::UnitScope scope, const std::string& name, std::string state);

  // The user id and the launchctl call used for state changes.
  static std::string currentUserID();
  // Runs `launchctl enable|disable user/UID/label`, then refreshes the disabled map.
  void changeLaunchdState(const std::string& label, bool enable);

  // Changes of the login-items list run asynchronously in this group.
  platform::DispatchGroup& pendingChanges() { return _pendingChanges; }

 private:
  ItemsStatusManager();

  mutable std::mutex _lock;
  std::map<std::string, bool> _disabledItemsDict;
  std::optional<std::vector<platform::URL>> _specialAPPStatusDict;
  std::optional<std::vector<SharedLoginItem>> _snapshot;
  std::map<std::pair<platform::UnitScope, std::string>, std::string> _unitStates;
  platform::DispatchGroup _pendingChanges;
};

// The disabled map of a `launchctl print-disabled` output: label → true when disabled.
// Both word pairs are understood ("true"/"false", and "disabled"/"enabled" of newer systems).
std::map<std::string, bool> parseDisabledItems(const std::string& output);

}  // namespace tw
