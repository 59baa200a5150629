// The organisation of a reverse-domain identifier: the label that follows its public
// suffix ("com.adobe.photoshop" → "adobe", "uk.co.bbc.iplayer" → "bbc"), from the
// published Public Suffix List shipped with the library.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tw {

// One node of the suffix tree.
struct PublicSuffixRule {
  bool isSuffix = false;  // the labels leading here form a public suffix
  std::optional<std::unordered_map<std::string, std::shared_ptr<PublicSuffixRule>>> next;
  // Present when a wildcard rule covers the labels below this node: its exceptions.
  std::optional<std::unordered_set<std::string>> exclude;
};

class PublicSuffixList {
 public:
  // Loaded from the resource "public_suffix_list.dat" on first use.
  static const PublicSuffixList& shared();

  // From the list's text (comments "//", one rule a line, "*" and "!" rules).
  explicit PublicSuffixList(std::string_view listText);

  // The label after the public suffix of `identifier` (labels top-level first): the
  // longest matching rule, an exception before any other, an unlisted top-level
  // label a suffix of its own. None for a single label or nothing after the suffix.
  std::optional<std::string> organization(std::string_view identifier) const;

  const std::unordered_map<std::string, std::shared_ptr<PublicSuffixRule>>& publicSuffixRules() const {
    return _publicSuffixRules;
  }

 private:
  void addRule(std::string_view rule);
  std::unordered_map<std::string, std::shared_ptr<PublicSuffixRule>> _publicSuffixRules;
};

}  // namespace tw
