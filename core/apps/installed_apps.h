// The installed applications grouped by bundle identifier, as the uninstaller lists
// them: regular bundles under /Applications and the home folder (and alias targets),
// every copy of one identifier in one group, with the identities nested in them.
#pragma once

#include <vector>

#include "core/apps/app_bundle.h"
#include "core/foundation/case_insensitive_string.h"
#include "platform/url.h"

namespace tw {

struct InstalledApp {
  CaseInsensitiveString bundleID;
  std::vector<platform::URL> urls;                     // every copy, in path order
  std::vector<CaseInsensitiveString> nestedBundleIDs;  // without duplicates, in discovery order
  std::vector<CaseInsensitiveString> bundleNames;      // without duplicates, in discovery order
};

// Sorted by identifier (letter case ignored).
std::vector<InstalledApp> installedApplications();

}  // namespace tw
