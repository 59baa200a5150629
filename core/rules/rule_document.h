// The rule document's YAML schema, decoded strictly: a mapping from rule key to body,
// every body key optional and unknown keys ignored. A value of the wrong shape makes
// the whole document undecodable.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

// One category mapping: kind name → patterns, in document order.
using DecodableCategory = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct DecodableRule {
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> organization;
  // Indexed by RuleCategory.
  std::vector<std::optional<DecodableCategory>> categories;
};

// The entries in document order; none when the text is not such a document. An empty
// or blank text is an empty document.
std::optional<std::vector<std::pair<std::string, DecodableRule>>> decodeRuleDocument(std::string_view text);

}  // namespace tw
