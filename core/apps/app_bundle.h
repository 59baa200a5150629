// Loaded application bundles and the identities under which their files may appear
// elsewhere on disk: their own identifier and name, and those of every helper,
// login item, plug-in, extension, XPC service and framework nested inside them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "platform/url.h"

namespace tw {

class IOSAppUUIDMapper;

class AppBundle {
 public:
  virtual ~AppBundle() = default;
  virtual const platform::URL& url() const = 0;
  // The identity the application's own files are filed under.
  virtual const CaseInsensitiveString& bundleID() const = 0;
  // Identities of nested bundles, in discovery order; empty until collectNestedBundles().
  virtual const std::vector<CaseInsensitiveString>& bundleIDs() const = 0;
  // Names under which the application's files may be filed.
  virtual const std::vector<CaseInsensitiveString>& bundleNames() const = 0;
  // Walks the bundle's inside and records the nested bundles.
  virtual void collectNestedBundles() = 0;
  // The size the bundle's package manager records for it; none when the bundle is
  // measured on disk (every desktop application bundle).
  virtual std::optional<std::int64_t> reportedSize() const { return std::nullopt; }
};

using AppBundlePtr = std::shared_ptr<AppBundle>;

// The bundle's identifier and name, when `url` is an application bundle whose
// executable lies in Contents/MacOS; none otherwise.
std::optional<std::pair<CaseInsensitiveString, CaseInsensitiveString>> readBundleInfo(const platform::URL& url);

// An ordinary application bundle.
class MacAppBundle final : public AppBundle {
 public:
  static std::optional<MacAppBundle> make(const platform::URL& url);

  const platform::URL& url() const override { return _url; }
  const CaseInsensitiveString& bundleID() const override { return _bundleID; }
  const std::vector<CaseInsensitiveString>& bundleIDs() const override { return _bundleIDs; }
  const std::vector<CaseInsensitiveString>& bundleNames() const override { return _bundleNames; }
  void collectNestedBundles() override;

 private:
  MacAppBundle(platform::URL url, CaseInsensitiveString bundleID) : _url(std::move(url)), _bundleID(std::move(bundleID)) {}
  platform::URL _url;
  CaseInsensitiveString _bundleID;
  std::vector<CaseInsensitiveString> _bundleIDs;
  std::vector<CaseInsensitiveString> _bundleNames;
};

// A mobile application installed under /Applications in a wrapper; its files live in
// a container named by a UUID, which is its identity here.
class WrappedBundle final : public AppBundle {
 public:
  static std::optional<WrappedBundle> make(const platform::URL& url, std::shared_ptr<IOSAppUUIDMapper> mapper);

  const platform::URL& url() const override { return _url; }
  const CaseInsensitiveString& bundleID() const override { return _bundleID; }
  const std::vector<CaseInsensitiveString>& bundleIDs() const override { return _bundleIDs; }
  const std::vector<CaseInsensitiveString>& bundleNames() const override { return _bundleNames; }
  void collectNestedBundles() override;
  const std::shared_ptr<IOSAppUUIDMapper>& uuidMapper() const { return _uuidMapper; }

 private:
  WrappedBundle(platform::URL url, CaseInsensitiveString bundleID, std::shared_ptr<IOSAppUUIDMapper> mapper)
      : _url(std::move(url)), _bundleID(std::move(bundleID)), _uuidMapper(std::move(mapper)) {}
  platform::URL _url;
  CaseInsensitiveString _bundleID;
  std::vector<CaseInsensitiveString> _bundleIDs;
  std::vector<CaseInsensitiveString> _bundleNames;  // always empty
  std::shared_ptr<IOSAppUUIDMapper> _uuidMapper;
};

}  // namespace tw
