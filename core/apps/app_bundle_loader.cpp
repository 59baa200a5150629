#include "core/apps/app_bundle_loader.h"

#include "core/apps/linux_app_bundle.h"
#include "platform/linux/system_tree.h"

namespace tw {

AppBundlePtr AppBundleLoader::loadBundle(const platform::URL& url) const {
  // On a Linux system the bundles are the ones the last discovery found.
  if (platform::isLinuxSystem()) return LinuxAppBundle::make(url, platform::LinuxSystem::lastRead());
  if (auto bundle = MacAppBundle::make(url)) return std::make_shared<MacAppBundle>(std::move(*bundle));
  if (auto wrapped = WrappedBundle::make(url, _uuidMapper)) return std::make_shared<WrappedBundle>(std::move(*wrapped));
  return nullptr;
}

}  // namespace tw
