/*
 * Checks how AppFileRule turns a RuleManager's patterns into a forest of MatcherNodes, one list of
 * top nodes for each root. Folder nodes are shared between rules, while leaves are kept or blocked
 * by priority and by names already taken at a level. The forest also gives each bundle id the set
 * of node ids it may use. Forest builds the manager and the rule over fixed roots. at() walks
 * literal folder names down to a node's children, holds() tests membership in an id's set, and
 * leaves() flattens one level into "rule:matcher" strings for comparison.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/rules/app_file_rule.h"

namespace tw {
namespace {

// Fixed roots, so "Home" patterns land under /Users/ann and the forest key is independent of the
// machine.
PatternRoots testRoots() {
  PatternRoots roots;
  roots.fileSystemRoot = "/";
  roots.home = "/Users/ann";
  roots.library = "/Users/ann/Library";
  roots.temporaryParent = "/private/var/folders/zz/abc";
  return roots;
}

struct Forest {
  RuleManager manager;
  AppFileRule rule;
  // Passing all as false builds the junk forest, which keeps only caches and logs.
  Forest(const char* document, bool all = true) : manager(document, testRoots()), rule(manager, all) {}

  // rules() is keyed by the root directory URL; at() throws out_of_range when no pattern used that
  // root.
  const std::vector<MatcherNode>& top(const char* root = "/Users/ann/") const {
    return rule.rules().at(platform::URL::fileURL(root, true));
  }
  // The children of the directory node reached by the given literal names.
  const std::vector<MatcherNode>& at(std::initializer_list<const char*> folders, const char* root = "/Users/ann/") const {
    const std::vector<MatcherNode>* level = &top(root);
    for (const char* name : folders) {
      auto it = std::find_if(level->begin(), level->end(), [&](const MatcherNode& n) {
        // Matcher equality ignores case (see "DATA" against "data" below), so a walk by name finds
        // the node whatever spelling the rules used.
        return n.isDirectory() && n.matcher() == Matcher::string(name);
      });
      if (it == level->end()) throw std::runtime_error(std::string("no folder node ") + name);
      level = &it->directoryMatcher().children;
    }
    return *level;
  }
  // matcherIDs looks up the id without case and returns the node ids that id may use.
  bool holds(std::string_view id, MatcherID node) const { return rule.matcherIDs(id).count(node) > 0; }
};

// Folders are skipped and leaves keep the forest's order, so comparisons also check the order in
// which leaves were added.
std::vector<std::string> leaves(const std::vector<MatcherNode>& list) {
  std::vector<std::string> out;
  for (const auto& node : list) {
    if (!node.isDirectory()) out.push_back(node.fileMatcher().ruleID.description() + ":" + node.matcher().description());
  }
  return out;
}

TEST(AppFileRule, SharesFolderNodesBetweenRules) {
  Forest f(R"(
com.x: {caches: {cache: [Home/Library/Caches/X]}}
com.y: {caches: {cache: [Home/Library/Caches/Y]}}
)");
  // Both rules share one root, one Library node and one Caches folder; only the two leaves differ.
  ASSERT_EQ(f.rule.rules().size(), 1u);
  ASSERT_EQ(f.top().size(), 1u);
  ASSERT_EQ(f.at({"Library"}).size(), 1u);
  const auto& caches = f.at({"Library", "Caches"});
  ASSERT_EQ(caches.size(), 2u);

  // The only top node is the Library folder, and the only child of Library is the Caches folder.
  const MatcherID library = f.top()[0].id();
  const MatcherID cachesFolder = f.at({"Library"})[0].id();
  for (const char* id : {"com.x", "COM.Y"}) {
    EXPECT_TRUE(f.holds(id, library)) << id;
    EXPECT_TRUE(f.holds(id, cachesFolder)) << id;
  }
  // The test does not fix leaf order, so it picks out X by its matcher.
  const MatcherID x = caches[0].matcher() == Matcher::string("x") ? caches[0].id() : caches[1].id();
  EXPECT_TRUE(f.holds("com.x", x));
  EXPECT_FALSE(f.holds("com.y", x));
  // With no "*" base rule, an unknown id gets an empty set rather than a shared base.
  EXPECT_TRUE(f.rule.matcherIDs("org.nobody").empty());  // no base rule
}

TEST(AppFileRule, LeafBlockingByPriorityAndWildcards) {
  Forest f(R"(
"*":
  caches: {cache: [Home/Library/Caches/foo, Home/Library/Logs/shared]}
"#":
  caches: {cache: ["Home/Library/Caches/*"]}
com.a:
  caches: {cache: [Home/Library/Caches/Foo, Home/Library/Logs/Shared, Home/Library/Logs/Two]}
com.b:
  caches: {cache: [Home/Library/Logs/shared, Home/Library/Logs/Two]}
)");
  // The system wildcard (90) takes the Caches level: no later leaf there, but the
  // bundle rule still uses the folder nodes.
  EXPECT_EQ(leaves(f.at({"Library", "Caches"})), std::vector<std::string>{"#:*"});
  // com.a still holds the Library folder but not the only node at Caches, which is the system
  // wildcard leaf.
  EXPECT_TRUE(f.holds("com.a", f.top()[0].id()));
  EXPECT_FALSE(f.holds("com.a", f.at({"Library", "Caches"})[0].id()));

  // Equal names at equal priority both get leaves; the base leaf of priority 10 does not.
  EXPECT_EQ(leaves(f.at({"Library", "Logs"})),
            (std::vector<std::string>{"com.a:Shared", "com.a:Two", "com.b:shared", "com.b:Two"}));
}

// Priorities: com.f 45, com.c 35, com.d 30, the rest the default 40.
TEST(AppFileRule, FoldersAndLeavesDoNotShareANameAtOneLevel) {
  Forest f(R"(
com.f: {caches: {cache: ["45:Home/Library/Caches/Keep"]}}
com.g: {caches: {cache: ["Home/Library/Caches/keep/sub"]}}
com.a: {caches: {cache: ["Home/Library/Caches/Data"]}}
com.b: {logs: {log: ["Home/Library/Caches/data/Logs"]}}
com.c: {caches: {cache: ["35:Home/Library/Caches/*"]}}
com.d: {caches: {cache: ["30:Home/Library/Caches/x/y"]}}
com.e: {caches: {cache: ["Home/Library"]}}
)");
  const auto& caches = f.at({"Library", "Caches"});
  // "Keep" is a leaf first, so com.g cannot make it a folder; the deeper com.b makes
  // "data" a folder before com.a, whose leaf is then not added; com.c's wildcard leaf
  // then holds the level and com.d is dropped at "x".
  ASSERT_EQ(caches.size(), 3u);
  // The folder named data by com.b sits between the Keep leaf and the wildcard leaf.
  EXPECT_TRUE(caches[1].isDirectory());
  EXPECT_EQ(caches[1].matcher(), Matcher::string("DATA"));
  EXPECT_EQ(leaves(caches), (std::vector<std::string>{"com.f:Keep", "com.c:*"}));
  // Each rule whose leaf was refused still gets the two folder ids it passed through.
  EXPECT_EQ(f.rule.matcherIDs("com.g").size(), 2u);  // Library and Caches only
  EXPECT_EQ(f.rule.matcherIDs("com.d").size(), 2u);
  EXPECT_TRUE(f.rule.matcherIDs("com.a").size() == 2u);
  // A leaf named like an existing folder is not added.
  EXPECT_EQ(leaves(f.top()), std::vector<std::string>{});
}

// context() wraps a parsed pattern for the base rule at priority 40 by default. Each pair is
// checked both ways, so the order must be strict.
TEST(AppFileRule, SortOrder) {
  auto context = [](const char* pattern, std::int64_t priority = 40) {
    return MatcherContext{*parsePathMatcher(pattern, priority, testRoots()), AppFileKind(), RuleID::base(),
                          std::make_shared<MatcherIDSet>()};
  };
  struct Case {
    const char* first;
    const char* second;
  };
  const Case ordered[] = {
      {"Home/Library/Caches/x", "Home/Library/*foo/x"},  // literal before regex
      {"Home/Library/*foo/x", "Home/Library/**/x"},      // regex before id
      {"Home/Library/**/x", "Home/Library/*/x"},         // id before any
      {"Home/Library/Caches/**", "Home/Library/Caches/*"},
      {"Home/Library/Caches/x", "Home/Library/Caches"},  // deeper first at equal rank
      {"Home/Library/Caches", "Home/Library/*/x"},       // shallower name more specific
      {"Home/Library/*/x", "Home/Library/*"},            // deeper folder rank equal: deeper first
  };
  for (const auto& c : ordered) {
    EXPECT_TRUE(sortsBefore(context(c.first), context(c.second))) << c.first << " < " << c.second;
    EXPECT_FALSE(sortsBefore(context(c.second), context(c.first))) << c.second << " !< " << c.first;
  }
  // A higher priority sorts first even against a deeper literal path.
  EXPECT_TRUE(sortsBefore(context("Home/*", 50), context("Home/Library/Caches/x", 40)));
  // Two paths of the same shape and ranks are equivalent: neither sorts first.
  EXPECT_FALSE(sortsBefore(context("Home/a/b"), context("Home/c/d")));
  EXPECT_FALSE(sortsBefore(context("Home/c/d"), context("Home/a/b")));
}

TEST(AppFileRule, MatcherIDsJoinExactFamilyAndBaseSets) {
  Forest f(R"(
"*": {caches: {cache: [Home/Library/Caches/**]}}
"@": {library: {library: [Home/Library/Keychains]}}
com.ex.app: {caches: {cache: [Home/Library/Caches/App]}}
"*com\\.ex\\..*": {logs: {log: [Home/Library/Logs/Ex]}}
)");
  // An id matched by no exact or family key gets exactly the base set.
  auto base = f.rule.matcherIDs("org.other");
  EXPECT_EQ(base, f.rule.baseMatcherIDSet()->matcherIDs);
  auto app = f.rule.matcherIDs("COM.EX.APP");
  EXPECT_GT(app.size(), base.size());
  for (MatcherID id : base) EXPECT_TRUE(app.count(id));
  auto family = f.rule.matcherIDs("com.ex.tool");
  // The family key is a regular expression after its "*" and matches the whole id. So com.ex.tool
  // gains the family's Logs folder and Ex leaf, and xcom.ex.tool gains nothing.
  EXPECT_EQ(family.size(), base.size() + 2);  // Logs folder and the Ex leaf
  EXPECT_EQ(f.rule.matcherIDs("xcom.ex.tool"), base);

  // The black rule's nodes are in the forest but in nobody's set.
  const auto& library = f.at({"Library"});
  auto keychains = std::find_if(library.begin(), library.end(),
                                [](const MatcherNode& n) { return n.matcher() == Matcher::string("Keychains"); });
  ASSERT_NE(keychains, library.end());
  EXPECT_FALSE(app.count(keychains->id()));
}

TEST(AppFileRule, JunkForestKeepsOnlyCachesAndLogs) {
  const char* document = R"(
com.a:
  caches: {cache: [Home/Library/Caches/A]}
  logs: {log: [Home/Library/Logs/A]}
  support: {support: ["Home/Library/Application Support/A"]}
  preferencePanes: {preferencePanes: [Home/Library/PreferencePanes/A.prefPane]}
)";
  // The junk forest keeps Caches and Logs under Library; the full forest adds Application Support
  // and PreferencePanes.
  Forest junk(document, false);
  EXPECT_EQ(junk.at({"Library"}).size(), 2u);
  Forest full(document, true);
  EXPECT_EQ(full.at({"Library"}).size(), 4u);
}

// Eight forests are built at once from one manager. Every node id, collected recursively across
// all of them, must be positive and must appear only once, so ids are drawn from one counter
// shared by all builds.
TEST(AppFileRule, NodeIdentifiersAreUniqueAcrossConcurrentBuilds) {
  const char* document = R"(
com.a: {caches: {cache: [Home/Library/Caches/A, Home/Library/Logs/A, /Library/Caches/A/B/C]}}
com.b: {caches: {cache: [Home/Library/Caches/B, /Library/Logs/B/*]}}
)";
  RuleManager manager(document, testRoots());
  std::vector<std::unique_ptr<AppFileRule>> forests(8);
  std::vector<std::thread> threads;
  for (auto& forest : forests) threads.emplace_back([&] { forest = std::make_unique<AppFileRule>(manager, true); });
  for (auto& t : threads) t.join();

  std::unordered_set<MatcherID> seen;
  std::size_t count = 0;
  std::function<void(const std::vector<MatcherNode>&)> collect = [&](const std::vector<MatcherNode>& list) {
    for (const auto& node : list) {
      ++count;
      EXPECT_GT(node.id(), 0);
      seen.insert(node.id());
      if (node.isDirectory()) collect(node.directoryMatcher().children);
    }
  };
  for (const auto& forest : forests) {
    for (const auto& [root, list] : forest->rules()) collect(list);
  }
  EXPECT_EQ(seen.size(), count);
}

// An empty document gives no roots, empty sets and no base set at all (a null pointer, not an
// empty set).
TEST(AppFileRule, EmptyRuleSetGivesEmptyForest) {
  Forest f("");
  EXPECT_TRUE(f.rule.rules().empty());
  EXPECT_TRUE(f.rule.matcherIDs("com.a").empty());
  EXPECT_FALSE(f.rule.baseMatcherIDSet());
}

}  // namespace
}  // namespace tw
