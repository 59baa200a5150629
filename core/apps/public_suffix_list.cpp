#include "core/apps/public_suffix_list.h"

#include <algorithm>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/resources.h"
#include "core/foundation/text_pieces.h"

namespace tw {
namespace {

std::vector<std::string> splitLabels(std::string_view text) {
  auto pieces = nonEmptyPieces(text, '.');
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

std::shared_ptr<PublicSuffixRule> child(std::unordered_map<std::string, std::shared_ptr<PublicSuffixRule>>& map,
                                        const std::string& label) {
  auto& slot = map[label];
  if (!slot) slot = std::make_shared<PublicSuffixRule>();
  return slot;
}

}  // namespace

PublicSuffixList::PublicSuffixList(std::string_view listText) {
  std::size_t start = 0;
  while (start < listText.size()) {
    std::size_t end = listText.find('\n', start);
    if (end == std::string_view::npos) end = listText.size();
    std::string_view line = listText.substr(start, end - start);
    start = end + 1;
    // A rule is the line up to its first white space.
    std::size_t blank = line.find_first_of(" \t\r");
    if (blank != std::string_view::npos) line = line.substr(0, blank);
    if (line.empty() || line.substr(0, 2) == "//") continue;
    addRule(line);
  }
}

void PublicSuffixList::addRule(std::string_view rule) {
  const bool exception = rule.front() == '!';
  if (exception) rule.remove_prefix(1);
  std::vector<std::string> labels = splitLabels(rule);
  if (labels.empty()) return;
  for (auto& label : labels) label = lowercased(label);

  // Labels from the top level inward; the last one (leftmost in the rule) is special
  // for "*" and "!" rules.
  const std::size_t inner = (exception || labels.front() == "*") ? 1 : 0;
  if (labels.size() <= inner) return;
  std::shared_ptr<PublicSuffixRule> node = child(_publicSuffixRules, labels.back());
  for (std::size_t i = labels.size() - 1; i-- > inner;) {
    if (!node->next) node->next.emplace();
    node = child(*node->next, labels[i]);
  }
  if (exception) {
    if (!node->exclude) node->exclude.emplace();
    node->exclude->insert(labels.front());
  } else if (inner == 1) {
    if (!node->exclude) node->exclude.emplace();
  } else {
    node->isSuffix = true;
  }
}

const PublicSuffixList& PublicSuffixList::shared() {
  static const PublicSuffixList instance = [] {
    auto data = resourceData("public_suffix_list", "dat");
    return PublicSuffixList(data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size())
                                 : std::string_view());
  }();
  return instance;
}

std::optional<std::string> PublicSuffixList::organization(std::string_view identifier) const {
  const std::vector<std::string> labels = splitLabels(identifier);
  if (labels.size() < 2 || _publicSuffixRules.empty()) return std::nullopt;

  // The published algorithm: the longest matching rule wins, an exception rule wins
  // over every other, and with no matching rule the top-level label alone is the
  // suffix (the implicit "*" rule). The organisation is the label after the suffix.
  std::size_t suffixLength = 1;
  auto top = _publicSuffixRules.find(lowercased(labels[0]));
  const PublicSuffixRule* node = top == _publicSuffixRules.end() ? nullptr : top->second.get();
  for (std::size_t depth = 1; node && depth < labels.size(); ++depth) {
    // `node` stands for the first `depth` labels.
    const std::string label = lowercased(labels[depth]);
    if (node->exclude) {
      // A wildcard covers the next label; an exception names a label it does not cover.
      if (node->exclude->count(label)) return labels[depth];
      suffixLength = std::max(suffixLength, depth + 1);
    }
    const PublicSuffixRule* deeper = nullptr;
    if (node->next) {
      if (auto found = node->next->find(label); found != node->next->end()) deeper = found->second.get();
    }
    if (deeper && deeper->isSuffix) suffixLength = std::max(suffixLength, depth + 1);
    node = deeper;
  }
  if (suffixLength >= labels.size()) return std::nullopt;
  return labels[suffixLength];
}

}  // namespace tw
