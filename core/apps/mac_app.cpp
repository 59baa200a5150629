#include "core/apps/mac_app.h"

#include "core/apps/ios_app_uuid_mapper.h"

namespace tw {

MacApp::MacApp(CaseInsensitiveString bundleID, std::optional<CaseInsensitiveString> organization)
    : bundleID(std::move(bundleID)),
      organization(std::move(organization)),
      _lockQueue(platform::DispatchQueue::makeSerial("APPListItemNode.SerialQueue." + makeUUIDString())) {}

std::shared_ptr<MacApp> MacApp::make(CaseInsensitiveString bundleID, std::optional<CaseInsensitiveString> organization) {
  return std::shared_ptr<MacApp>(new MacApp(std::move(bundleID), std::move(organization)));
}

std::unordered_set<CaseInsensitiveString> MacApp::bundleIDs() const {
  std::unordered_set<CaseInsensitiveString> ids;
  _lockQueue->sync([&] { ids = _bundleIDs; });
  return ids;
}

void MacApp::setBundleIDs(std::unordered_set<CaseInsensitiveString> ids) {
  std::weak_ptr<MacApp> weak = weak_from_this();
  _lockQueue->async([weak, ids = std::move(ids)]() mutable {
    if (auto self = weak.lock()) self->_bundleIDs = std::move(ids);
  });
}

}  // namespace tw
