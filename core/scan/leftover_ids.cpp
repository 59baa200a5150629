/*
 * Tells leftover identifiers apart from the identifiers of installed applications.
 * isExcludedLeftoverID rejects exact installed matches, a few fixed exceptions, and anything
 * areRelatedIDs finds related to an installed identifier. containerCandidateID turns a container
 * entry name into the identifier to test.
 */
#include "core/scan/leftover_ids.h"

#include <algorithm>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/text_pieces.h"

namespace tw {
namespace {

std::vector<std::string_view> pieces(std::string_view text) { return nonEmptyPieces(text, '.'); }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isTeamPrefix(std::string_view name) {
  // A team prefix is exactly ten ASCII letters or digits followed by a dot, as in
  // "ABCDE12345.com.x".
  if (name.size() < 11 || name[10] != '.') return false;
  return std::all_of(name.begin(), name.begin() + 10, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

}  // namespace

bool areRelatedIDs(std::string_view a, std::string_view b) {
  // Because an empty string is contained in every string, an empty identifier is related to
  // anything.
  if (contains(a, b) || contains(b, a)) return true;
  auto pa = pieces(a), pb = pieces(b);
  auto ja = std::find(pa.begin(), pa.end(), "jetbrains");
  auto jb = std::find(pb.begin(), pb.end(), "jetbrains");
  // The pieces after "jetbrains" must both exist and be equal, so "com.jetbrains.goland" and
  // "jetbrains.goland.x" are related.
  if (ja != pa.end() && jb != pb.end() && ja + 1 != pa.end() && jb + 1 != pb.end() && *(ja + 1) == *(jb + 1)) {
    return true;
  }
  const std::size_t n = std::min(pa.size(), pb.size());
  // n is zero when either identifier has no non-empty pieces, so such an identifier is never
  // related by prefix.
  if (n == 0) return false;
  std::size_t k = 0;
  while (k < n && pa[k] == pb[k]) ++k;
  // For "com.foo.bar" and "com.foo.baz", k=2 and n=3, giving 0.667−0.5 ≥ 0.001, so they are
  // related. For "com.foo" and "com.bar", 1/2−0.5=0, so exactly half is not enough.
  return static_cast<double>(k) / static_cast<double>(n) - 0.5 >= 0.001;
}

bool isExcludedLeftoverID(const std::string& candidate, const InstalledIdentity& installed) {
  const std::string lower = lowercased(candidate);
  // The lower-cased form is used for every check here except "is.workflow.", which is matched
  // case-sensitively against the original text.
  if (installed.lowercasedIDs.count(lower)) return true;
  if (lower == "com.firebase.firinstallations") return true;
  if (contains(candidate, "is.workflow.")) return true;
  if (contains(lower, "jetbrains") && installed.hasJetbrainsApp) return true;
  if (contains(lower, "plugin.sketch") && installed.hasSketchApp) return true;
  return std::any_of(installed.lowercasedIDs.begin(), installed.lowercasedIDs.end(),
                     [&](const std::string& id) { return areRelatedIDs(lower, id); });
}

std::optional<std::string> containerCandidateID(std::string_view name) {
  if (contains(name, "com.apple.")) return std::nullopt;
  if (startsWith(name, "group.")) name.remove_prefix(6);
  if (isTeamPrefix(name)) {
    name.remove_prefix(11);
    if (startsWith(name, "group.")) name.remove_prefix(6);
  }
  return std::string(name);
}

}  // namespace tw
