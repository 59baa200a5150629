// The rule set: the shipped encrypted rule document, decrypted, decoded and parsed
// once per process into typed rules with parsed path patterns.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/rules/rule.h"
#include "core/rules/rule_id.h"
#include "core/rules/rule_parsing.h"
#include "platform/linux/system_tree.h"

namespace tw {

class RuleManager {
 public:
  // The rule set of the system in use: from the resource "ruleInfo.txt" for a macOS
  // volume, "linuxRuleInfo.txt" for a Linux system, each loaded on first use. An
  // unreadable, undecryptable or undecodable document leaves the set empty.
  static const RuleManager& shared();
  static const RuleManager& shared(platform::SystemLayout layout);

  // A rule set from a plaintext document, with the pattern roots given (tests, tools).
  explicit RuleManager(std::string_view documentText, const PatternRoots& roots = PatternRoots::current());
  // A rule set from the encrypted bytes of a document.
  static RuleManager fromEncrypted(const std::vector<std::uint8_t>& data,
                                   const PatternRoots& roots = PatternRoots::current());

  // Every rule, once per key, in document order (a later equal key replaces the rule in place).
  const std::vector<std::pair<RuleID, Rule>>& rules() const { return _rules; }
  const Rule* rule(const RuleID& id) const;
  const std::unordered_map<CaseInsensitiveString, ExtraInfo>& extraInfos() const { return _extraInfos; }
  // In document order.
  const std::vector<std::pair<Regex, ExtraInfo>>& regexExtraInfos() const { return _regexExtraInfos; }

  // The further identifiers (no duplicates, no fixed order) and the organisation of
  // `bundleID`: pattern keys that match it contribute, an exact key wins the organisation.
  std::pair<std::vector<CaseInsensitiveString>, std::optional<CaseInsensitiveString>> extraInfo(
      std::string_view bundleID) const;

 private:
  RuleManager() = default;
  void load(std::string_view documentText, const PatternRoots& roots);

  std::vector<std::pair<RuleID, Rule>> _rules;
  std::unordered_map<RuleID, std::size_t> _ruleIndex;
  std::unordered_map<CaseInsensitiveString, ExtraInfo> _extraInfos;
  std::vector<std::pair<Regex, ExtraInfo>> _regexExtraInfos;
};

}  // namespace tw
