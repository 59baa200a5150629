// A typed rule of the rule document: for each category, the path patterns filed under
// each kind of file, and the extra identity information of the rule's application.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/file.h"
#include "core/rules/matcher.h"

namespace tw {

// The outer keys of a rule body. The category decides a pattern's default priority;
// the kind name under it decides what is reported for the files found.
enum class RuleCategory { caches, logs, support, library, loginItems, crashReports, plugins, shared, preferencePanes };

inline constexpr std::size_t kRuleCategoryCount = 9;
inline constexpr std::array<RuleCategory, kRuleCategoryCount> kAllRuleCategories = {
    RuleCategory::caches,     RuleCategory::logs,         RuleCategory::support,
    RuleCategory::library,    RuleCategory::loginItems,   RuleCategory::crashReports,
    RuleCategory::plugins,    RuleCategory::shared,       RuleCategory::preferencePanes};

// "caches", "logs", ... as written in the document.
std::string_view ruleCategoryName(RuleCategory category);
std::optional<RuleCategory> ruleCategory(std::string_view name);

// The patterns of one category, per kind, in document order (a later kind name that
// gives the same kind replaces the earlier list in place).
using KindPatterns = std::vector<std::pair<AppFileKind, std::vector<PathMatcher>>>;

struct Rule {
  std::array<std::optional<KindPatterns>, kRuleCategoryCount> categories;

  const std::optional<KindPatterns>& category(RuleCategory c) const {
    return categories[static_cast<std::size_t>(c)];
  }
  std::optional<KindPatterns>& category(RuleCategory c) { return categories[static_cast<std::size_t>(c)]; }
  const std::optional<KindPatterns>& caches() const { return category(RuleCategory::caches); }
  const std::optional<KindPatterns>& logs() const { return category(RuleCategory::logs); }
  const std::optional<KindPatterns>& support() const { return category(RuleCategory::support); }
  const std::optional<KindPatterns>& library() const { return category(RuleCategory::library); }
  const std::optional<KindPatterns>& loginItems() const { return category(RuleCategory::loginItems); }
  const std::optional<KindPatterns>& crashReports() const { return category(RuleCategory::crashReports); }
  const std::optional<KindPatterns>& plugins() const { return category(RuleCategory::plugins); }
  const std::optional<KindPatterns>& shared() const { return category(RuleCategory::shared); }
  const std::optional<KindPatterns>& preferencePanes() const { return category(RuleCategory::preferencePanes); }
};

// Further identifiers and the organisation of an application, copied from its rule.
struct ExtraInfo {
  std::optional<std::vector<CaseInsensitiveString>> ids;
  std::optional<CaseInsensitiveString> organization;
};

}  // namespace tw
