// The identities every installed application holds, so that an application's scan can
// tell its own files from those it shares with other installed applications: what a
// vendor's family rule or organisation gives all its applications, or what two
// applications both name (the same embedded helper). A shared file belongs to one
// application only when no other installed application of that family, organisation
// or identity remains; until then removing it would break the others.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/apps/app_bundle.h"
#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/file.h"
#include "core/rules/rule_id.h"
#include "core/rules/rule_manager.h"

namespace tw {

class InstalledCatalogue {
 public:
  explicit InstalledCatalogue(const RuleManager& rules) : _rules(rules) {}

  // One installed application: its bundles (every copy), with their own and nested
  // identities and names, filed under `key` (its bundle identifier). Bundles of the
  // same key, and bundles inside one of an application's bundle folders, are one
  // application.
  void addApplication(const CaseInsensitiveString& key, const std::vector<AppBundlePtr>& bundles);
  // A bundle found elsewhere (outside the uninstaller's roots, or nested): part of the
  // application whose bundle folder holds it, else of the applications that already
  // hold its identifier (another copy), otherwise an application of its own.
  void addBundle(const AppBundlePtr& bundle);

  // True when a match the application `key` owns as `owner`, found by `rule`, is
  // also another installed application's: `owner` names an identity, a name or an
  // organisation another application holds too, or a family rule (an identifier
  // pattern) that another application's identities match found it without naming
  // its owner (`identified` false).
  bool isShared(const CaseInsensitiveString& key, const App& owner, const RuleID& rule, bool identified) const;

 private:
  using Keys = std::unordered_set<CaseInsensitiveString>;
  using Holders = std::unordered_map<CaseInsensitiveString, Keys>;

  void addTo(const CaseInsensitiveString& key, const AppBundle& bundle);
  // True when an application other than `key` is among `holders` of `value`.
  static bool othersHold(const Holders& holders, const CaseInsensitiveString& value, const CaseInsensitiveString& key);
  bool othersMatch(const CaseInsensitiveString& key, const Regex& family) const;

  const RuleManager& _rules;
  // The applications holding each identity, name and organisation.
  Holders _identities, _names, _organizations;
  // Bundle folders, each followed by "/", with their application.
  std::vector<std::pair<std::string, CaseInsensitiveString>> _folders;
  // Applications whose identities each family pattern matches, worked out once per pattern.
  mutable std::mutex _familyMutex;
  mutable std::unordered_map<std::string, Keys> _families;
};

}  // namespace tw
