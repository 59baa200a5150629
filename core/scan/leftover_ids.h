// How leftover identifiers are told apart from installed applications: the
// relatedness test between two identifiers, the exclusion rules, and how a
// Containers or Application Scripts entry name becomes a candidate identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tw {

// Two identifiers are related when one contains the other, when both name the same
// product after a "jetbrains" piece, or when more than half of the shorter one's
// dot-separated pieces agree from the front.
bool areRelatedIDs(std::string_view a, std::string_view b);

// The installed side of the leftover test.
struct InstalledIdentity {
  std::unordered_set<std::string> lowercasedIDs;  // every installed identifier, lower-cased
  bool hasJetbrainsApp = false;
  bool hasSketchApp = false;
};

// True when `candidate` must not be reported as a leftover.
bool isExcludedLeftoverID(const std::string& candidate, const InstalledIdentity& installed);

// The candidate identifier of a Containers or Application Scripts entry name:
// drops "group.", then a ten-character team prefix and a further "group.".
// None for names of the system's own ("com.apple.").
std::optional<std::string> containerCandidateID(std::string_view name);

}  // namespace tw
