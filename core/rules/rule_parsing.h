// Parsing the texts of the rule document: rule keys, path components, path patterns
// and kind names. Every parser says why when it rejects a text, for the lint command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/file.h"
#include "core/rules/matcher.h"
#include "core/rules/rule.h"
#include "core/rules/rule_id.h"

namespace tw {

// The folders the root keywords of a pattern stand for.
struct PatternRoots {
  std::string fileSystemRoot;                   // "/..." patterns
  std::string home;                             // "Home"
  std::optional<std::string> library;           // "Lib": the user's Library folder
  std::optional<std::string> temporaryParent;   // "Tmp": the per-user temporary folder's parent

  // The folders of the current file-system root and home folder.
  static PatternRoots current();
};

// "*" base, "@" black, "#" system, "*"+expression a family, anything else one identifier.
std::optional<RuleID> parseRuleID(std::string_view key, std::string* error = nullptr);

// "*" any, "**" id, "*"+text the expression ^text$, "^..." an expression as written,
// anything else a literal name. Expressions ignore letter case.
std::optional<Matcher> parseMatcher(std::string_view component, std::string* error = nullptr);

// "[priority:]/a/b/name" or "[priority:]Home|Lib|Tmp/a/name".
std::optional<PathMatcher> parsePathMatcher(std::string_view text, std::int64_t defaultPriority,
                                            const PatternRoots& roots, std::string* error = nullptr);

// A kind name: one of the known case names (exact letter case), otherwise `other`.
AppFileKind parseKind(std::string_view name);
bool isKnownKindName(std::string_view name);

// The default priority of a rule's patterns in a category.
std::int64_t defaultPriority(RuleID::Case rule, RuleCategory category);

}  // namespace tw
