/*
 * Lists installed applications under /Applications and the home folder, grouping their bundles by
 * bundle identifier compared case-insensitively. Each InstalledApp gathers its URLs, nested
 * identifiers and names without duplicates, and the std::map returns the groups sorted by
 * identifier.
 */
#include "core/apps/installed_apps.h"

#include <algorithm>
#include <map>

#include "core/apps/app_bundle_loader.h"
#include "core/apps/app_discovery.h"
#include "platform/locations.h"

namespace tw {
namespace {

// Linear search keeps the first-seen order and skips duplicates.
template <class T>
void appendNew(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

std::vector<InstalledApp> installedApplications() {
  AppBundleLoader loader;
  std::map<CaseInsensitiveString, InstalledApp> groups;
  const auto urls = installedAppURLs({platform::Locations::system("/Applications"), platform::Locations::home()});
  for (const auto& url : urls) {
    AppBundlePtr bundle = loader.loadBundle(url);
    if (!bundle) continue;
    bundle->collectNestedBundles();
    InstalledApp& app = groups[bundle->bundleID()];
    // The first bundle of a group sets bundleID, so its spelling wins among case variants.
    if (app.urls.empty()) app.bundleID = bundle->bundleID();
    appendNew(app.urls, bundle->url());
    for (const auto& id : bundle->bundleIDs()) {
      if (id != app.bundleID) appendNew(app.nestedBundleIDs, id);
    }
    for (const auto& name : bundle->bundleNames()) appendNew(app.bundleNames, name);
  }

  std::vector<InstalledApp> apps;
  apps.reserve(groups.size());
  for (auto& [id, app] : groups) {
    // URLs are sorted within each group; the groups themselves follow the map's key order.
    std::sort(app.urls.begin(), app.urls.end());
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace tw
