// Loads application bundles. Each scanner owns one loader; its UUID mapper is shared
// by every wrapped mobile application it loads.
#pragma once

#include <memory>

#include "core/apps/app_bundle.h"
#include "core/apps/ios_app_uuid_mapper.h"

namespace tw {

class AppBundleLoader {
 public:
  AppBundleLoader() : _uuidMapper(std::make_shared<IOSAppUUIDMapper>()) {}

  // A desktop application bundle, else a wrapped mobile application, else nothing.
  AppBundlePtr loadBundle(const platform::URL& url) const;

  const std::shared_ptr<IOSAppUUIDMapper>& uuidMapper() const { return _uuidMapper; }

 private:
  std::shared_ptr<IOSAppUUIDMapper> _uuidMapper;
};

}  // namespace tw
