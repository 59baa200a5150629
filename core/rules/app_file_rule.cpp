#include "core/rules/app_file_rule.h"

#include <algorithm>
#include <atomic>

namespace tw {
namespace {

std::atomic<MatcherID> gLastMatcherNodeID{0};

int specificity(const Matcher& m) {
  switch (m.kind()) {
    case Matcher::Case::string: return 4;
    case Matcher::Case::regex: return 3;
    case Matcher::Case::id: return 2;
    case Matcher::Case::any: return 1;
  }
  return 0;
}

bool isWildcard(const Matcher& m) { return m.kind() == Matcher::Case::any || m.kind() == Matcher::Case::id; }

// Finds the directory node for `folder` in `list`, or makes one. None when a leaf at
// this level already claims the name (a wildcard leaf, or a leaf with the same test).
DirectoryMatcher* findOrCreateDirectory(std::vector<MatcherNode>& list, const Matcher& folder,
                                        MatcherIDSet& idSet) {
  for (auto& node : list) {
    if (node.isDirectory()) {
      auto& directory = *std::get<0>(node.node);
      if (directory.matcher == folder) {
        idSet.matcherIDs.insert(directory.id);
        return &directory;
      }
    } else {
      const Matcher& leaf = node.fileMatcher().matcher;
      if (isWildcard(leaf) || leaf == folder) return nullptr;
    }
  }
  auto directory = std::make_shared<DirectoryMatcher>(DirectoryMatcher{nextMatcherNodeID(), folder, {}});
  DirectoryMatcher* raw = directory.get();
  list.push_back(MatcherNode::directory(std::move(directory)));
  idSet.matcherIDs.insert(raw->id);
  return raw;
}

// Adds a leaf for the context's name test unless a node at this level already decides
// against it: a wildcard leaf or an equal leaf of another priority keeps the slot, and
// a name already tested as a folder is not also a leaf.
void addFile(std::vector<MatcherNode>& list, const MatcherContext& context) {
  const Matcher& name = context.matcher.nameMatcher;
  const std::int64_t priority = context.matcher.priority;
  for (const auto& node : list) {
    if (node.isDirectory()) {
      if (node.directoryMatcher().matcher == name) return;
      continue;
    }
    const FileMatcher& leaf = node.fileMatcher();
    if (isWildcard(leaf.matcher)) {
      if (leaf.matcher == name && leaf.priority == priority) break;
      return;
    }
    if (leaf.matcher == name) {
      if (leaf.priority == priority) break;
      return;
    }
  }
  FileMatcher leaf{nextMatcherNodeID(), name, priority, context.kind, context.ruleID};
  context.idSet->matcherIDs.insert(leaf.id);
  list.push_back(MatcherNode::file(std::move(leaf)));
}

}  // namespace

MatcherID nextMatcherNodeID() { return gLastMatcherNodeID.fetch_add(1, std::memory_order_relaxed) + 1; }

bool sortsBefore(const MatcherContext& a, const MatcherContext& b) {
  const PathMatcher& pa = a.matcher;
  const PathMatcher& pb = b.matcher;
  if (pa.priority != pb.priority) return pa.priority > pb.priority;

  const std::size_t depthA = pa.pathMatchers.size();
  const std::size_t depthB = pb.pathMatchers.size();
  for (std::size_t i = 0;; ++i) {
    const bool nameA = i == depthA;
    const bool nameB = i == depthB;
    const int rankA = specificity(nameA ? pa.nameMatcher : pa.pathMatchers[i]);
    const int rankB = specificity(nameB ? pb.nameMatcher : pb.pathMatchers[i]);
    if (nameA == nameB) {
      if (rankA != rankB) return rankA > rankB;
      if (nameA) return false;  // same depth, same ranks throughout
      continue;
    }
    // Different depths: the deeper pattern goes first unless the shallower one's name
    // test is more specific than the deeper one's folder test at this level.
    if (!nameA) return rankA >= rankB;
    return rankA > rankB;
  }
}

AppFileRule::AppFileRule(bool allCategories) : AppFileRule(RuleManager::shared(), allCategories) {}

AppFileRule::AppFileRule(const RuleManager& manager, bool allCategories) {
  static constexpr RuleCategory kJunkCategories[] = {RuleCategory::caches, RuleCategory::logs};

  std::vector<MatcherContext> contexts;
  for (const auto& entry : manager.rules()) {
    // Named references rather than a structured binding: the lambdas below capture them.
    const RuleID& ruleID = entry.first;
    const Rule& rule = entry.second;
    auto idSet = std::make_shared<MatcherIDSet>();
    switch (ruleID.kind()) {
      case RuleID::Case::bundleID: _matcherIDSet[ruleID.identifier()] = idSet; break;
      case RuleID::Case::bundleIDRegex: {
        auto same = std::find_if(_regexMatcherIDSet.begin(), _regexMatcherIDSet.end(),
                                 [&](const auto& entry) { return entry.first == *ruleID.regex(); });
        if (same != _regexMatcherIDSet.end()) same->second = idSet;
        else _regexMatcherIDSet.emplace_back(*ruleID.regex(), idSet);
        break;
      }
      case RuleID::Case::base: _baseMatcherIDSet = idSet; break;
      case RuleID::Case::black:
      case RuleID::Case::system: break;  // take part in every walk, report for no one
    }

    auto addCategory = [&](RuleCategory category) {
      const auto& patterns = rule.category(category);
      if (!patterns) return;
      for (const auto& [kind, matchers] : *patterns) {
        for (const auto& matcher : matchers) contexts.push_back(MatcherContext{matcher, kind, ruleID, idSet});
      }
    };
    if (allCategories) {
      for (RuleCategory category : kAllRuleCategories) addCategory(category);
    } else {
      for (RuleCategory category : kJunkCategories) addCategory(category);
    }
  }

  std::stable_sort(contexts.begin(), contexts.end(), sortsBefore);
  for (const auto& context : contexts) insert(context);
}

void AppFileRule::insert(const MatcherContext& context) {
  std::vector<MatcherNode>* level = &_rules[context.matcher.root];
  for (const auto& folder : context.matcher.pathMatchers) {
    DirectoryMatcher* directory = findOrCreateDirectory(*level, folder, *context.idSet);
    if (!directory) return;
    level = &directory->children;
  }
  addFile(*level, context);
}

std::unordered_set<MatcherID> AppFileRule::matcherIDs(std::string_view identifier) const {
  std::unordered_set<MatcherID> ids;
  if (auto exact = _matcherIDSet.find(CaseInsensitiveString(identifier)); exact != _matcherIDSet.end()) {
    ids.insert(exact->second->matcherIDs.begin(), exact->second->matcherIDs.end());
  }
  for (const auto& [expression, set] : _regexMatcherIDSet) {
    if (expression.findsMatch(identifier)) ids.insert(set->matcherIDs.begin(), set->matcherIDs.end());
  }
  if (_baseMatcherIDSet) ids.insert(_baseMatcherIDSet->matcherIDs.begin(), _baseMatcherIDSet->matcherIDs.end());
  return ids;
}

const AppFileRule& AppFileRule::shared() {
  if (platform::isLinuxSystem()) {
    static const AppFileRule linuxForest(RuleManager::shared(platform::SystemLayout::linuxSystem), true);
    return linuxForest;
  }
  static const AppFileRule macForest(RuleManager::shared(platform::SystemLayout::macOS), true);
  return macForest;
}

const AppFileRule& AppFileRule::sharedJunk() {
  if (platform::isLinuxSystem()) {
    static const AppFileRule linuxForest(RuleManager::shared(platform::SystemLayout::linuxSystem), false);
    return linuxForest;
  }
  static const AppFileRule macForest(RuleManager::shared(platform::SystemLayout::macOS), false);
  return macForest;
}

}  // namespace tw
