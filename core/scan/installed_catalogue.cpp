/*
 * Records which installed applications, by key, hold each identity, name and organisation, so a
 * scan can tell whether a match is shared. addApplication seeds a key with its own identity and
 * organisation. addBundle files a further bundle under the application whose folder contains it,
 * else under the applications already holding its identifier, else as a new application; both go
 * through addTo. isShared reads these tables. othersMatch caches each family pattern's
 * applications under a mutex, so the cache reflects only the identities present when that pattern
 * is first asked about.
 */
#include "core/scan/installed_catalogue.h"

#include <algorithm>

#include "core/scan/installed_app_attribution.h"

namespace tw {

void InstalledCatalogue::addApplication(const CaseInsensitiveString& key, const std::vector<AppBundlePtr>& bundles) {
  _identities[key].insert(key);
  if (auto organization = organizationOf(key, _rules)) _organizations[*organization].insert(key);
  for (const auto& bundle : bundles) {
    if (bundle) addTo(key, *bundle);
  }
}

void InstalledCatalogue::addBundle(const AppBundlePtr& bundle) {
  if (!bundle) return;
  const std::string path = bundle->url().path();
  // The first folder in insertion order wins. The trailing "/" makes "/A.app/" hold
  // "/A.app/Contents/H.app" but not "/A.app2".
  auto holder = std::find_if(_folders.begin(), _folders.end(), [&](const auto& folder) {
    return path.compare(0, folder.first.size(), folder.first) == 0;
  });
  if (holder != _folders.end()) {
    addTo(holder->second, *bundle);
    return;
  }
  // Another copy of an application, or of a helper applications embed: part of those.
  if (auto known = _identities.find(bundle->bundleID()); known != _identities.end()) {
    // The keys are copied because addTo inserts into _identities, which can rehash and invalidate
    // known.
    const Keys keys = known->second;
    for (const auto& key : keys) addTo(key, *bundle);
    return;
  }
  addApplication(bundle->bundleID(), {bundle});
}

void InstalledCatalogue::addTo(const CaseInsensitiveString& key, const AppBundle& bundle) {
  std::string folder = bundle.url().path();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  _folders.emplace_back(folder + "/", key);
  _identities[bundle.bundleID()].insert(key);
  for (const auto& id : bundle.bundleIDs()) _identities[id].insert(key);
  for (const auto& name : bundle.bundleNames()) _names[name].insert(key);
}

bool InstalledCatalogue::othersHold(const Holders& holders, const CaseInsensitiveString& value,
                                    const CaseInsensitiveString& key) {
  auto found = holders.find(value);
  if (found == holders.end()) return false;
  // For example, holders {A, B} with key A gives 2 > 1, which is shared; holders {A} alone gives 1
  // > 1, which is not.
  return found->second.size() > found->second.count(key);
}

bool InstalledCatalogue::othersMatch(const CaseInsensitiveString& key, const Regex& family) const {
  std::lock_guard lock(_familyMutex);
  // The cache is keyed by pattern text, so equal patterns share one computed set.
  auto [entry, inserted] = _families.try_emplace(family.pattern());
  if (inserted) {
    for (const auto& [identity, keys] : _identities) {
      if (family.findsMatch(identity.origin())) entry->second.insert(keys.begin(), keys.end());
    }
  }
  return entry->second.size() > entry->second.count(key);
}

bool InstalledCatalogue::isShared(const CaseInsensitiveString& key, const App& owner, const RuleID& rule,
                                  bool identified) const {
  if (owner.kind != App::Case::macApp) return false;
  const CaseInsensitiveString& value = owner.macAppID.value;
  switch (owner.macAppID.kind) {
    case MacAppID::Case::organization:
      return othersHold(_organizations, value, key);
    case MacAppID::Case::bundleName:
      return othersHold(_names, value, key);
    case MacAppID::Case::bundleID:
      if (othersHold(_identities, value, key)) return true;
      // A vendor's family rule gives its items to every application of the family.
      return !identified && rule.kind() == RuleID::Case::bundleIDRegex && othersMatch(key, *rule.regex());
  }
  return false;
}

}  // namespace tw
