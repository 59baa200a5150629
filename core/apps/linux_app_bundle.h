// An application of a Linux system as a bundle: one place its package manager
// installed it (a Debian package, a flatpak deployment, a snap revision, an AppImage).
// Its identity is the application's id; the names its files may be filed under (desktop
// entry ids, package, flatpak id, snap name, programs, window classes) are its nested
// identities, recorded by collectNestedBundles() as a desktop bundle's nested bundles are.
#pragma once

#include <memory>

#include "core/apps/app_bundle.h"
#include "platform/linux/linux_applications.h"

namespace tw {

class LinuxAppBundle final : public AppBundle {
 public:
  // The bundle at `url` of the system's applications; none when nothing installed lies there.
  static std::shared_ptr<LinuxAppBundle> make(const platform::URL& url,
                                              std::shared_ptr<const platform::LinuxSystem> system);

  const platform::URL& url() const override { return _url; }
  const CaseInsensitiveString& bundleID() const override { return _bundleID; }
  const std::vector<CaseInsensitiveString>& bundleIDs() const override { return _bundleIDs; }
  const std::vector<CaseInsensitiveString>& bundleNames() const override { return _bundleNames; }
  void collectNestedBundles() override;
  std::optional<std::int64_t> reportedSize() const override { return _location->size; }

  const platform::LinuxApplication& application() const { return *_application; }
  const platform::BundleLocation& location() const { return *_location; }
  const std::shared_ptr<const platform::LinuxSystem>& system() const { return _system; }

 private:
  LinuxAppBundle(platform::URL url, std::shared_ptr<const platform::LinuxSystem> system,
                 const platform::LinuxApplication& application, const platform::BundleLocation& location);

  platform::URL _url;
  std::shared_ptr<const platform::LinuxSystem> _system;  // keeps the application alive
  const platform::LinuxApplication* _application;
  const platform::BundleLocation* _location;
  CaseInsensitiveString _bundleID;
  std::vector<CaseInsensitiveString> _bundleIDs;
  std::vector<CaseInsensitiveString> _bundleNames;
};

}  // namespace tw
