// One installed application as the uninstaller groups it: every bundle found for its
// identifier, and the identities and names of everything nested in them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "platform/url.h"

namespace tw {

class MacApp : public std::enable_shared_from_this<MacApp> {
 public:
  static std::shared_ptr<MacApp> make(CaseInsensitiveString bundleID,
                                      std::optional<CaseInsensitiveString> organization = std::nullopt);

  const CaseInsensitiveString bundleID;
  // The vendor the application is filed under.
  const std::optional<CaseInsensitiveString> organization;

  // Identities of nested bundles. A read sees every earlier write; neither waits for
  // other work (scans read them from pool threads, which must never wait for a free one).
  std::unordered_set<CaseInsensitiveString> bundleIDs() const;
  void setBundleIDs(std::unordered_set<CaseInsensitiveString> ids);

  std::vector<platform::URL> urls;
  std::unordered_set<CaseInsensitiveString> bundleNames;

 private:
  MacApp(CaseInsensitiveString bundleID, std::optional<CaseInsensitiveString> organization);

  mutable std::mutex _mutex;  // guards _bundleIDs
  std::unordered_set<CaseInsensitiveString> _bundleIDs;
};

}  // namespace tw
