/*
 * Creates MacApp values only as shared pointers and guards their nested-identity set with a mutex.
 */
#include "core/apps/mac_app.h"

namespace tw {

MacApp::MacApp(CaseInsensitiveString bundleID, std::optional<CaseInsensitiveString> organization)
    : bundleID(std::move(bundleID)), organization(std::move(organization)) {}

// The constructor is private, so make() is the only way to build one.
std::shared_ptr<MacApp> MacApp::make(CaseInsensitiveString bundleID, std::optional<CaseInsensitiveString> organization) {
  return std::shared_ptr<MacApp>(new MacApp(std::move(bundleID), std::move(organization)));
}

std::unordered_set<CaseInsensitiveString> MacApp::bundleIDs() const {
  std::lock_guard lock(_mutex);
  // Returns a copy, so the caller reads it after the lock is released.
  return _bundleIDs;
}

void MacApp::setBundleIDs(std::unordered_set<CaseInsensitiveString> ids) {
  std::lock_guard lock(_mutex);
  _bundleIDs = std::move(ids);
}

}  // namespace tw
