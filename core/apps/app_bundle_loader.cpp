#include "core/apps/app_bundle_loader.h"

namespace tw {

AppBundlePtr AppBundleLoader::loadBundle(const platform::URL& url) const {
  if (auto bundle = MacAppBundle::make(url)) return std::make_shared<MacAppBundle>(std::move(*bundle));
  if (auto wrapped = WrappedBundle::make(url, _uuidMapper)) return std::make_shared<WrappedBundle>(std::move(*wrapped));
  return nullptr;
}

}  // namespace tw
