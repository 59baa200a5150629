/*
 * Decides which installed application, and which of its identities, owns each file that a rule
 * walk finds. makeGroupApp builds the application of a group of bundles, with organizationOf
 * supplying its organisation, and groupMatcherIDs collects the forest nodes to walk for it. An
 * InstalledAppAttribution is then built per application: owner picks the identity a match is filed
 * under, and claim records the file. claim sets the file's used flag, which owner reads under
 * familyRuleOnly, so a file one group claimed is refused to groups attributed after it.
 */
#include "core/scan/installed_app_attribution.h"

#include "core/apps/public_suffix_list.h"
#include "platform/locations.h"

namespace tw {

std::optional<CaseInsensitiveString> organizationOf(const CaseInsensitiveString& id, const RuleManager& rules) {
  // The rule data's organisation wins over the public suffix label; the ids half of the result is
  // not used here.
  auto [ids, organization] = rules.extraInfo(id.origin());
  if (organization) return organization;
  if (auto label = PublicSuffixList::shared().organization(id.origin())) return CaseInsensitiveString(*label);
  return std::nullopt;
}

std::shared_ptr<MacApp> makeGroupApp(const CaseInsensitiveString& id, const std::vector<AppBundlePtr>& bundles,
                                     const RuleManager& rules) {
  auto app = MacApp::make(id, organizationOf(id, rules));
  // Seeding the set with id means owner accepts the group's own identifier even when no bundle
  // lists it among its bundle identifiers.
  std::unordered_set<CaseInsensitiveString> nested{id};  // the application's own identity counts too
  for (const auto& bundle : bundles) {
    app->urls.push_back(bundle->url());
    for (const auto& nestedID : bundle->bundleIDs()) nested.insert(nestedID);
    for (const auto& name : bundle->bundleNames()) app->bundleNames.insert(name);
  }
  app->setBundleIDs(std::move(nested));
  return app;
}

std::unordered_set<MatcherID> groupMatcherIDs(const AppFileRule& forest, const MacApp& app) {
  // The set union removes duplicates when the app and a nested identity lead to the same nodes.
  std::unordered_set<MatcherID> ids = forest.matcherIDs(app.bundleID.origin());
  for (const auto& nested : app.bundleIDs()) {
    auto more = forest.matcherIDs(nested.origin());
    ids.insert(more.begin(), more.end());
  }
  return ids;
}

InstalledAppAttribution::InstalledAppAttribution(std::shared_ptr<MacApp> app, Unidentified unidentified)
    : _app(std::move(app)),
      _nestedIDs(_app->bundleIDs()),
      _unidentified(unidentified),
      _vendorSupport(platform::Locations::system("/Library/Application Support/Apple")) {
  _identifiers.insert(_nestedIDs.begin(), _nestedIDs.end());
  _identifiers.insert(_app->bundleNames.begin(), _app->bundleNames.end());
  if (_app->organization) _identifiers.insert(*_app->organization);
}

std::optional<App> InstalledAppAttribution::owner(const OptionalID& id, const FileInfo& file,
                                                  const RuleID& rule) const {
  // A match without an identifier under familyRuleOnly is kept only for a family rule on a file
  // not yet used. Otherwise a family rule files it under familyMember, and any other rule files it
  // under the app's own identity.
  if (!id) {
    if (_unidentified == Unidentified::familyRuleOnly &&
        (rule.kind() != RuleID::Case::bundleIDRegex || file.used)) {
      return std::nullopt;
    }
    if (rule.kind() == RuleID::Case::bundleIDRegex) return App::macApp(MacAppID::bundleID(familyMember(*rule.regex())));
    return App::macApp(MacAppID::bundleID(_app->bundleID));
  }
  // Checked in order identity, name, organisation, so an identifier that is both a nested identity
  // and a name is filed as a bundle identifier.
  if (_nestedIDs.count(*id)) return App::macApp(MacAppID::bundleID(*id));
  if (_app->bundleNames.count(*id)) return App::macApp(MacAppID::bundleName(*id));
  if (_app->organization && *_app->organization == *id) return App::macApp(MacAppID::organization(*id));
  return std::nullopt;
}

const CaseInsensitiveString& InstalledAppAttribution::familyMember(const Regex& family) const {
  if (family.findsMatch(_app->bundleID.origin())) return _app->bundleID;
  const CaseInsensitiveString* matched = nullptr;
  for (const auto& id : _nestedIDs) {
    // Keeping the smallest matching identifier makes the pick independent of the unordered set's
    // iteration order. For example, if both "b.x" and "a.x" match, "a.x" is returned.
    if ((!matched || id < *matched) && family.findsMatch(id.origin())) matched = &id;
  }
  return matched ? *matched : _app->bundleID;
}

void InstalledAppAttribution::claim(const FileInfoPtr& file, const AppFileKind& kind, App owner,
                                    std::vector<AppFileInfo>& results) const {
  // The flag is set even for the vendor support folder, so that folder counts as claimed while
  // never reaching results.
  file->used = true;
  if (file->url.path() != _vendorSupport) results.push_back(AppFileInfo{file, kind, std::move(owner)});
}

}  // namespace tw
