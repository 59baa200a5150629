/*
 * Wraps one install location of a Linux application as an AppBundle. make() asks the system for
 * the application and location at a path, and the bundle keeps raw pointers into that system while
 * holding the shared system pointer.
 */
#include "core/apps/linux_app_bundle.h"

namespace tw {

std::shared_ptr<LinuxAppBundle> LinuxAppBundle::make(const platform::URL& url,
                                                     std::shared_ptr<const platform::LinuxSystem> system) {
  // Without a system or a match at the path there is no bundle.
  if (!system) return nullptr;
  auto found = system->bundleAt(url.path());
  if (!found) return nullptr;
  return std::shared_ptr<LinuxAppBundle>(new LinuxAppBundle(url, std::move(system), *found->first, *found->second));
}

LinuxAppBundle::LinuxAppBundle(platform::URL url, std::shared_ptr<const platform::LinuxSystem> system,
                               const platform::LinuxApplication& application,
                               const platform::BundleLocation& location)
    : _url(std::move(url)),
      _system(std::move(system)),
      _application(&application),
      _location(&location),
      _bundleID(application.id) {
  for (const auto& name : application.names) _bundleNames.emplace_back(name);
}

// Clearing first keeps repeated calls from adding the same identities twice.
void LinuxAppBundle::collectNestedBundles() {
  _bundleIDs.clear();
  for (const auto& identity : _application->identities) {
    CaseInsensitiveString id(identity);
    // The application's own id, compared without regard to case, is not listed as a nested
    // identity.
    if (id != _bundleID) _bundleIDs.push_back(std::move(id));
  }
}

}  // namespace tw
