// Deciding which installed application a file of the rule walk belongs to. Shared by
// the uninstaller's scan and the junk scan, so both give a file to the same owner.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/apps/app_bundle.h"
#include "core/apps/mac_app.h"
#include "core/foundation/file.h"
#include "core/rules/app_file_rule.h"
#include "core/rules/rule_manager.h"
#include "core/scan/file_finder.h"

namespace tw {

// The organisation an application is filed under: the rule data's, else the label
// after the identifier's public suffix.
std::optional<CaseInsensitiveString> organizationOf(const CaseInsensitiveString& id, const RuleManager& rules);

// The application of one group of bundles: their URLs, every identity nested in them
// (its own included) and their names.
std::shared_ptr<MacApp> makeGroupApp(const CaseInsensitiveString& id, const std::vector<AppBundlePtr>& bundles,
                                     const RuleManager& rules);

// The forest's nodes that concern the application and everything nested in it.
std::unordered_set<MatcherID> groupMatcherIDs(const AppFileRule& forest, const MacApp& app);

class InstalledAppAttribution {
 public:
  // What becomes of a match that carries no identifier.
  enum class Unidentified {
    // It belongs to the group whose walk reached it.
    toGroup,
    // Only a match of a bundle-identifier family rule that no earlier group claimed
    // belongs to the group; any other one (a rule for every application) names no
    // application and is left for the pass over unclaimed files.
    familyRuleOnly,
  };

  InstalledAppAttribution(std::shared_ptr<MacApp> app, Unidentified unidentified);

  // The owner of a match reported under `id` by `rule`; none when the file is not
  // this application's. A family rule's match without an identifier is filed under
  // the identity the family's pattern matched: the application's own, else one of its
  // nested identities, so a caller tells what came through a nested bundle.
  std::optional<App> owner(const OptionalID& id, const FileInfo& file, const RuleID& rule) const;
  // Marks the file claimed and keeps it in `results`, except the system vendor's
  // support folder, which no application is ever given.
  void claim(const FileInfoPtr& file, const AppFileKind& kind, App owner, std::vector<AppFileInfo>& results) const;

  const MacApp& app() const { return *_app; }
  // Every identifier a match may carry to be this application's: its identities, its
  // names and its organisation (the walk need report no other).
  const FileFinder::WantedIDs& identifiers() const { return _identifiers; }

 private:
  // The application's identity `family` matches: its own, else the first nested one
  // in identifier order; its own when none does.
  const CaseInsensitiveString& familyMember(const Regex& family) const;

  std::shared_ptr<MacApp> _app;
  std::unordered_set<CaseInsensitiveString> _nestedIDs;
  FileFinder::WantedIDs _identifiers;
  Unidentified _unidentified;
  std::string _vendorSupport;
};

}  // namespace tw
