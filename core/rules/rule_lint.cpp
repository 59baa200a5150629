/*
 * Checks a rule document and reports every issue found, with 1-based line and column, instead of
 * stopping at the first. Linter walks the YAML itself, following the decoder's shape rules; an
 * error whose message carries the whole-document suffix marks the document rejected. Each pattern
 * that parses is recorded with its rule and key line. When nothing rejected the document, the same
 * text is built into a full forest, and each recorded pattern is looked up there to find those
 * that never get a node of their own. Issues end up sorted by line.
 */
#include "core/rules/rule_lint.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "core/rules/app_file_rule.h"
#include "core/rules/rule_manager.h"
#include "core/rules/rule_parsing.h"

namespace tw {
namespace {

// add recognises rejecting errors by finding this exact suffix in the message, so it must be
// appended unchanged.
constexpr const char* kWholeDocument = " (the loader rejects the whole document)";

// Fixed roots: whether "Lib" or "Tmp" exist on this machine is not the author's concern.
PatternRoots lintRoots() {
  // The same roots parse the patterns here and build the forest in checkPlacements, so the roots
  // being compared are equal.
  PatternRoots roots;
  roots.fileSystemRoot = "/";
  roots.home = "/Users/user";
  roots.library = "/Users/user/Library";
  roots.temporaryParent = "/private/var/folders/xx/user";
  return roots;
}

// Levenshtein distance over bytes, compared case-insensitively, keeping only two rows: "Cach" to
// "caches" costs 2, for two insertions.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      std::size_t substitution = previous[j - 1] + (same ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::string suggestion(std::string_view word, const std::vector<std::string_view>& candidates) {
  std::string_view best;
  // Starting at 3 means only candidates within two edits are offered; on a tie the earlier
  // candidate wins, and with none close enough the suffix is empty.
  std::size_t bestDistance = 3;
  for (auto candidate : candidates) {
    std::size_t d = editDistance(word, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best.empty() ? std::string() : "; did you mean \"" + std::string(best) + "\"?";
}

class Linter {
 public:
  std::vector<RuleLintIssue> run(std::string_view text) {
    YAML::Node root;
    try {
      root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
      add(e.mark, RuleLintIssue::Severity::error, "not YAML: " + e.msg + kWholeDocument);
      return std::move(_issues);
    }
    // An empty or blank text is an empty document, as for the decoder, and has no issues.
    if (root.IsNull()) return std::move(_issues);
    if (!root.IsMap()) {
      error(root, std::string("the document must map rule keys to rule bodies") + kWholeDocument);
      return std::move(_issues);
    }
    for (const auto& entry : root) lintRule(entry.first, entry.second);
    if (!_documentRejected) checkPlacements(text);
    return std::move(_issues);
  }

 private:
  void add(const YAML::Mark& mark, RuleLintIssue::Severity severity, std::string message) {
    if (message.find(kWholeDocument) != std::string::npos) _documentRejected = true;
    RuleLintIssue issue;
    // YAML marks count from 0; a node without a mark leaves the issue's line and column at their
    // defaults.
    if (!mark.is_null()) {
      issue.line = mark.line + 1;
      issue.column = mark.column + 1;
    }
    issue.severity = severity;
    issue.message = std::move(message);
    _issues.push_back(std::move(issue));
  }
  void error(const YAML::Node& at, std::string message) { add(at.Mark(), RuleLintIssue::Severity::error, std::move(message)); }
  void warning(const YAML::Node& at, std::string message) {
    add(at.Mark(), RuleLintIssue::Severity::warning, std::move(message));
  }

  bool expectText(const YAML::Node& node, const std::string& what) {
    if (node.IsScalar()) return true;
    error(node, what + " must be text" + kWholeDocument);
    return false;
  }

  void lintRule(const YAML::Node& keyNode, const YAML::Node& body) {
    if (!expectText(keyNode, "a rule key")) return;
    const std::string key = keyNode.Scalar();
    std::string why;
    auto id = parseRuleID(key, &why);
    _currentRule = id;
    _currentRuleLine = keyNode.Mark().line + 1;
    if (!id) {
      error(keyNode, "rule key \"" + key + "\": " + why + "; the rule is skipped");
    } else {
      // _ruleLines keeps the line of the latest occurrence of each key; checkPlacements later
      // skips patterns from earlier occurrences.
      auto [seen, inserted] = _ruleLines.try_emplace(*id, keyNode.Mark().line + 1);
      if (!inserted) {
        warning(keyNode, "rule key \"" + key + "\" repeats the key on line " + std::to_string(seen->second) +
                             "; this rule replaces that one");
        seen->second = keyNode.Mark().line + 1;
      }
    }

    if (body.IsNull()) {
      warning(keyNode, "rule \"" + key + "\" is empty");
      return;
    }
    if (!body.IsMap()) {
      error(body, "the body of rule \"" + key + "\" must be a mapping" + kWholeDocument);
      return;
    }
    // A key that fails to parse is still linted, using the default priorities of a
    // single-identifier rule.
    const RuleID::Case ruleCase = id ? id->kind() : RuleID::Case::bundleID;
    for (const auto& entry : body) {
      if (!expectText(entry.first, "a key of rule \"" + key + "\"")) continue;
      const std::string name = entry.first.Scalar();
      const YAML::Node& value = entry.second;
      if (name == "ids") {
        lintIDs(value);
      } else if (name == "organization") {
        if (!value.IsNull()) expectText(value, "\"organization\"");
      } else if (auto category = ruleCategory(name)) {
        lintCategory(*category, ruleCase, value);
      } else {
        std::vector<std::string_view> known = {"ids", "organization"};
        for (RuleCategory c : kAllRuleCategories) known.push_back(ruleCategoryName(c));
        // Unknown keys are errors but lack the whole-document suffix, so they do not stop the
        // placement checks.
        error(entry.first, "unknown key \"" + name + "\" in rule \"" + key + "\" is ignored" + suggestion(name, known));
      }
    }
  }

  void lintIDs(const YAML::Node& value) {
    if (value.IsNull()) return;
    if (!value.IsSequence()) {
      error(value, std::string("\"ids\" must be a list of identifiers") + kWholeDocument);
      return;
    }
    for (const auto& item : value) {
      if (!expectText(item, "an identifier under \"ids\"")) continue;
      if (item.Scalar().empty()) warning(item, "empty identifier under \"ids\"");
    }
  }

  void lintCategory(RuleCategory category, RuleID::Case ruleCase, const YAML::Node& value) {
    if (value.IsNull()) return;
    const std::string categoryName(ruleCategoryName(category));
    if (!value.IsMap()) {
      error(value, "\"" + categoryName + "\" must map kind names to lists of patterns" + kWholeDocument);
      return;
    }
    const std::int64_t priority = defaultPriority(ruleCase, category);
    for (const auto& entry : value) {
      if (!expectText(entry.first, "a kind name under \"" + categoryName + "\"")) continue;
      const std::string kind = entry.first.Scalar();
      if (!isKnownKindName(kind)) {
        std::vector<std::string_view> known = {"log", "cache", "container", "support", "preference", "cookie",
                                               "library", "loginItems", "crashReports", "plugins", "shared",
                                               "preferencePanes"};
        warning(entry.first, "kind \"" + kind + "\" is not a known kind; its files are reported as \"" + kind +
                                 "\"" + suggestion(kind, known));
      }
      const YAML::Node& patterns = entry.second;
      if (!patterns.IsSequence()) {
        // When the list is missing, the error points at the kind name.
        error(patterns.IsNull() ? entry.first : patterns,
              "kind \"" + kind + "\" must have a list of patterns" + kWholeDocument);
        continue;
      }
      for (const auto& pattern : patterns) {
        if (!expectText(pattern, "a pattern")) continue;
        std::string why;
        auto matcher = parsePathMatcher(pattern.Scalar(), priority, _roots, &why);
        if (!matcher) {
          error(pattern, "pattern \"" + pattern.Scalar() + "\": " + why + "; the pattern is dropped");
        } else if (_currentRule) {
          _placements.push_back({*_currentRule, _currentRuleLine, std::move(*matcher), pattern.Mark(), pattern.Scalar()});
        }
      }
    }
  }

  // A pattern that parses but takes no node of its own in the forest never reports:
  // an earlier pattern (higher priority, or more specific) already claims the name
  // or the folder at one of its levels.
  struct Placement {
    RuleID rule;
    int ruleLine;
    PathMatcher matcher;
    YAML::Mark mark;
    std::string text;
  };

  // Follows the pattern's folder tests down from its root, at each level taking the first folder
  // node with an equal test. It then looks among the leaves there for an equal name test belonging
  // to the same rule. The first step that finds nothing names the problem: for folders "A/B" where
  // the level under "A" holds no folder node for "B", the message names "B".
  static std::optional<std::string> placementProblem(const AppFileRule& forest, const Placement& p) {
    auto root = forest.rules().find(p.matcher.root);
    if (root == forest.rules().end()) return "the pattern takes no node in the forest";
    const std::vector<MatcherNode>* level = &root->second;
    for (const auto& folder : p.matcher.pathMatchers) {
      auto node = std::find_if(level->begin(), level->end(),
                               [&](const MatcherNode& n) { return n.isDirectory() && n.matcher() == folder; });
      if (node == level->end()) {
        return "an earlier pattern's name test claims the folder \"" + folder.description() +
               "\" at its level, so this pattern never reports";
      }
      level = &node->directoryMatcher().children;
    }
    // The rule must match as well, since a leaf with an equal name test from another rule would
    // not report for this one.
    bool placed = std::any_of(level->begin(), level->end(), [&](const MatcherNode& n) {
      return !n.isDirectory() && n.matcher() == p.matcher.nameMatcher && n.fileMatcher().ruleID == p.rule;
    });
    if (placed) return std::nullopt;
    return "an earlier pattern already claims the name \"" + p.matcher.nameMatcher.description() +
           "\" at that level, so this pattern never reports";
  }

  void checkPlacements(std::string_view text) {
    // The forest is built from this same text with the lint roots, over all categories, so every
    // recorded pattern has a tree to be looked up in.
    RuleManager manager(text, _roots);
    AppFileRule forest(manager, true);
    for (const auto& p : _placements) {
      auto line = _ruleLines.find(p.rule);
      if (line == _ruleLines.end() || line->second != p.ruleLine) continue;  // a later key replaced the rule
      if (auto problem = placementProblem(forest, p)) {
        add(p.mark, RuleLintIssue::Severity::warning, "pattern \"" + p.text + "\": " + *problem);
      }
    }
    // Placement warnings are appended after all the others; a stable sort by line puts them in
    // document order, while issues on one line keep the order they were found in.
    std::stable_sort(_issues.begin(), _issues.end(),
                     [](const RuleLintIssue& a, const RuleLintIssue& b) { return a.line < b.line; });
  }

  PatternRoots _roots = lintRoots();
  std::optional<RuleID> _currentRule;
  int _currentRuleLine = 0;
  // Patterns that parsed, with the rule and key line they came from, checked once the whole
  // document has been read.
  std::vector<Placement> _placements;
  bool _documentRejected = false;
  std::unordered_map<RuleID, int> _ruleLines;
  std::vector<RuleLintIssue> _issues;
};

}  // namespace

// A fresh Linter is needed for each call, since run moves its issues out and leaves the object
// spent.
std::vector<RuleLintIssue> lintRuleDocument(std::string_view text) { return Linter().run(text); }

}  // namespace tw
