// The matcher forest: every path pattern of every rule compiled into one tree per root
// folder, whose inner nodes test folder names level by level and whose leaves test the
// reported name. Patterns with the same leading folder tests share nodes; each rule
// keeps the identifiers of the nodes its patterns use, so a walk for one application
// lets through only that application's nodes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/file.h"
#include "core/rules/matcher.h"
#include "core/rules/rule_id.h"
#include "core/rules/rule_manager.h"
#include "platform/url.h"

namespace tw {

using MatcherID = std::int64_t;

// The node identifiers used by one rule's patterns. Shared by all of its patterns.
struct MatcherIDSet {
  std::unordered_set<MatcherID> matcherIDs;
};

// One pattern on its way into the forest.
struct MatcherContext {
  PathMatcher matcher;
  AppFileKind kind;
  RuleID ruleID;
  std::shared_ptr<MatcherIDSet> idSet;
};

struct MatcherNode;

// An inner node: a test on a folder name at one level.
struct DirectoryMatcher {
  MatcherID id = 0;
  Matcher matcher;
  std::vector<MatcherNode> children;
};

// A leaf: a test on the name to report, and what to report with it.
struct FileMatcher {
  MatcherID id = 0;
  Matcher matcher;
  std::int64_t priority = 0;
  AppFileKind kind;
  RuleID ruleID;
};

struct MatcherNode {
  enum class Case { directory, file };
  std::variant<std::shared_ptr<DirectoryMatcher>, FileMatcher> node;

  static MatcherNode directory(std::shared_ptr<DirectoryMatcher> d) { return MatcherNode{std::move(d)}; }
  static MatcherNode file(FileMatcher f) { return MatcherNode{std::move(f)}; }

  Case kind() const { return node.index() == 0 ? Case::directory : Case::file; }
  bool isDirectory() const { return node.index() == 0; }
  const DirectoryMatcher& directoryMatcher() const { return *std::get<0>(node); }
  const FileMatcher& fileMatcher() const { return std::get<1>(node); }
  MatcherID id() const { return isDirectory() ? directoryMatcher().id : fileMatcher().id; }
  const Matcher& matcher() const { return isDirectory() ? directoryMatcher().matcher : fileMatcher().matcher; }
};

// The next node identifier of the process: 1, 2, 3, ... across every forest.
MatcherID nextMatcherNodeID();

class AppFileRule {
 public:
  // The forest of all categories (application scans) and of caches and logs only
  // (junk scans), each built from the shared rule set on first use.
  // Both for the rule set of the system in use (RuleManager::shared()).
  static const AppFileRule& shared();
  static const AppFileRule& sharedJunk();

  explicit AppFileRule(bool allCategories);
  AppFileRule(const RuleManager& manager, bool allCategories);

  // The top-level nodes under each root folder, in insertion order.
  const std::map<platform::URL, std::vector<MatcherNode>>& rules() const { return _rules; }

  // The node identifiers a walk for `identifier` lets through: its exact rule's, those
  // of every identifier pattern that matches it, and the base rule's.
  std::unordered_set<MatcherID> matcherIDs(std::string_view identifier) const;

  const std::unordered_map<CaseInsensitiveString, std::shared_ptr<MatcherIDSet>>& matcherIDSet() const {
    return _matcherIDSet;
  }
  const std::vector<std::pair<Regex, std::shared_ptr<MatcherIDSet>>>& regexMatcherIDSet() const {
    return _regexMatcherIDSet;
  }
  const std::shared_ptr<MatcherIDSet>& baseMatcherIDSet() const { return _baseMatcherIDSet; }

 private:
  void insert(const MatcherContext& context);

  std::map<platform::URL, std::vector<MatcherNode>> _rules;
  std::unordered_map<CaseInsensitiveString, std::shared_ptr<MatcherIDSet>> _matcherIDSet;
  std::vector<std::pair<Regex, std::shared_ptr<MatcherIDSet>>> _regexMatcherIDSet;
  std::shared_ptr<MatcherIDSet> _baseMatcherIDSet;
};

// True when context `a` goes into the forest before `b`: higher priority first, then
// the more specific tests level by level (literal, expression, id, any).
bool sortsBefore(const MatcherContext& a, const MatcherContext& b);

}  // namespace tw
