/*
 * Checks how rule text becomes rule identifiers, name matchers and rooted path patterns, what
 * default priority each identifier kind and category gets, and how the pattern roots are found.
 * The first tests pass fixed roots from testRoots to the parse functions. They compare the parsed
 * kinds, patterns and roots. A refused text gives an empty result, with a reason written to an
 * optional string. The last two tests point platform::Locations at temporary folders, read
 * PatternRoots::current and then reset the locations.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/rules/rule_parsing.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

// Fixed roots under "/vol/", so the expected root paths below are known strings. The temporary
// parent is set, so "Tmp" patterns parse here.
PatternRoots testRoots() {
  PatternRoots roots;
  roots.fileSystemRoot = "/vol/";
  roots.home = "/vol/Users/ann";
  roots.library = "/vol/Users/ann/Library";
  roots.temporaryParent = "/vol/private/var/folders/zz/abc";
  return roots;
}

// Reduces a parsed pattern's folder matchers to their kinds, so one expectation can compare the
// whole sequence.
std::vector<Matcher::Case> folderKinds(const PathMatcher& m) {
  std::vector<Matcher::Case> kinds;
  for (const auto& f : m.pathMatchers) kinds.push_back(f.kind());
  return kinds;
}

TEST(RuleParsing, RuleKeys) {
  // Single-character keys choose the special rule kinds. Any other text is a bundle identifier
  // that is compared without regard to case, as the equality with the upper-case spelling shows.
  EXPECT_EQ(parseRuleID("*")->kind(), RuleID::Case::base);
  EXPECT_EQ(parseRuleID("@")->kind(), RuleID::Case::black);
  EXPECT_EQ(parseRuleID("#")->kind(), RuleID::Case::system);
  auto exact = parseRuleID("com.Example.App");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->kind(), RuleID::Case::bundleID);
  EXPECT_EQ(*exact, *parseRuleID("COM.EXAMPLE.APP"));

  // A leading star makes the rest a regular expression anchored at both ends: the pattern gains ^
  // and $, and matching ignores case. "org.com.example.x" fails because the match must start at
  // the first character.
  auto family = parseRuleID(R"(*com\.example\..*)");
  ASSERT_TRUE(family);
  ASSERT_EQ(family->kind(), RuleID::Case::bundleIDRegex);
  EXPECT_EQ(family->regex()->pattern(), R"(^com\.example\..*$)");
  EXPECT_TRUE(family->regex()->findsMatch("COM.Example.Helper"));
  EXPECT_FALSE(family->regex()->findsMatch("org.com.example.x"));

  std::string why;
  // Both the empty text and the expression that does not compile give an empty result. The reason
  // is checked only after the second call.
  EXPECT_FALSE(parseRuleID("", &why));
  EXPECT_FALSE(parseRuleID("*com.(broken", &why));
  EXPECT_NE(why.find("does not compile"), std::string::npos);
}

TEST(RuleParsing, Components) {
  // One star matches any name and two stars give the id kind. Plain text becomes a string matcher
  // that ignores case, so "Caches" equals the matcher for "caches".
  EXPECT_EQ(parseMatcher("*")->kind(), Matcher::Case::any);
  EXPECT_EQ(parseMatcher("**")->kind(), Matcher::Case::id);
  EXPECT_EQ(*parseMatcher("Caches"), Matcher::string("caches"));

  // "*foo" is anchored as "^foo$": "FOO" matches despite its case, and "foobar" fails at the end
  // anchor.
  auto star = parseMatcher("*foo");
  ASSERT_EQ(star->kind(), Matcher::Case::regex);
  EXPECT_EQ(star->expression()->pattern(), "^foo$");
  EXPECT_TRUE(star->expression()->findsMatch("FOO"));
  EXPECT_FALSE(star->expression()->findsMatch("foobar"));

  // A leading caret keeps the expression as written, with no end anchor added. The named group id
  // captures the text before ".plist", here "Com.Foo.Bar" with its case kept.
  auto caret = parseMatcher(R"(^(?<id>com\..+)\.plist)");
  ASSERT_EQ(caret->kind(), Matcher::Case::regex);
  EXPECT_EQ(caret->expression()->pattern(), R"(^(?<id>com\..+)\.plist)");
  auto match = caret->expression()->search("Com.Foo.Bar.plist");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->id, "Com.Foo.Bar");

  EXPECT_FALSE(parseMatcher(""));
  EXPECT_FALSE(parseMatcher("*(unclosed"));
}

TEST(RuleParsing, PathPatterns) {
  const PatternRoots roots = testRoots();
  // Home resolves to roots.home, the middle components become folder matchers and the trailing **
  // becomes the name matcher. The second argument, 40, is the priority used when the text gives
  // none.
  auto caches = parsePathMatcher("Home/Library/Caches/**", 40, roots);
  ASSERT_TRUE(caches);
  EXPECT_EQ(caches->root.path(), "/vol/Users/ann");
  EXPECT_EQ(caches->priority, 40);
  ASSERT_EQ(caches->pathMatchers.size(), 2u);
  EXPECT_EQ(caches->pathMatchers[0], Matcher::string("Library"));
  EXPECT_EQ(caches->pathMatchers[1], Matcher::string("Caches"));
  EXPECT_EQ(caches->nameMatcher.kind(), Matcher::Case::id);

  // A leading slash means the file-system root, and "/vol/" comes back as "/vol" without its
  // trailing slash.
  auto logs = parsePathMatcher("/Library/Logs/*", 10, roots);
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->root.path(), "/vol");
  EXPECT_EQ(folderKinds(*logs), (std::vector<Matcher::Case>{Matcher::Case::string, Matcher::Case::string}));
  EXPECT_EQ(logs->nameMatcher.kind(), Matcher::Case::any);

  // A number and a colon in front override the default priority, so 10 becomes 50. "Lib" is the
  // library root.
  auto prioritised = parsePathMatcher("50:Lib//Preferences/*com.x.plist", 10, roots);
  ASSERT_TRUE(prioritised);
  EXPECT_EQ(prioritised->priority, 50);
  EXPECT_EQ(prioritised->root.path(), "/vol/Users/ann/Library");
  EXPECT_EQ(prioritised->nameMatcher.kind(), Matcher::Case::regex);

  // The root is exactly the temporary parent, so "C" is tested as a folder below it.
  auto tmp = parsePathMatcher("Tmp/C/**", 10, roots);
  ASSERT_TRUE(tmp);
  EXPECT_EQ(tmp->root.path(), "/vol/private/var/folders/zz/abc");

  // A leaf directly below the root has no folder tests.
  auto shallow = parsePathMatcher("Home/*.log", 10, roots);
  ASSERT_TRUE(shallow);
  EXPECT_TRUE(shallow->pathMatchers.empty());
}

TEST(RuleParsing, InvalidPatternsSayWhy) {
  const PatternRoots roots = testRoots();
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each case pairs a text with a fragment that its reason must contain. Root names are
  // case-sensitive ("home" and "Desktop" are unknown). A twenty-digit priority is out of range.
  // "50:" leaves no root name after the colon.
  const Case cases[] = {
      {"Home", "names no file"},
      {"Home///", "names no file"},
      {"/", "names no file"},
      {"", "empty pattern"},
      {"home/Library/x", "unknown root"},
      {"Desktop/x", "unknown root"},
      {"Home/Library/*(bad", "does not compile"},
      {"99999999999999999999:Home/x", "out of range"},
      {"50:", "unknown root"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(parsePathMatcher(c.text, 10, roots, &why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " -> " << why;
  }

  // Without a temporary parent, "Tmp" has nothing to resolve to and the pattern is refused.
  PatternRoots noTemporary = roots;
  noTemporary.temporaryParent.reset();
  EXPECT_FALSE(parsePathMatcher("Tmp/T/x", 10, noTemporary));
}

TEST(RuleParsing, KindsAndPriorities) {
  // Kind names are case-sensitive: an unknown spelling such as "Cache" is kept as an other kind
  // that carries its text.
  EXPECT_EQ(parseKind("cache"), AppFileKind(AppFileKind::Case::cache));
  EXPECT_EQ(parseKind("Cache"), AppFileKind::other("Cache"));
  EXPECT_EQ(parseKind("loginItems"), AppFileKind(AppFileKind::Case::loginItems));

  // The cases shown give system 90, bundle identifier 40, identifier family 30, black list 20 and
  // base 10 as base values. Each support category shown is one above its base value.
  EXPECT_EQ(defaultPriority(RuleID::Case::system, RuleCategory::caches), 90);
  EXPECT_EQ(defaultPriority(RuleID::Case::system, RuleCategory::support), 91);
  EXPECT_EQ(defaultPriority(RuleID::Case::bundleID, RuleCategory::logs), 40);
  EXPECT_EQ(defaultPriority(RuleID::Case::bundleID, RuleCategory::support), 41);
  EXPECT_EQ(defaultPriority(RuleID::Case::bundleIDRegex, RuleCategory::shared), 30);
  EXPECT_EQ(defaultPriority(RuleID::Case::black, RuleCategory::library), 20);
  EXPECT_EQ(defaultPriority(RuleID::Case::base, RuleCategory::support), 11);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// The live Linux system has no per-user folder holding C and T: "Tmp" is unknown
// there, wherever $TMPDIR points (inside the home, "C" would be the user's own folder).
TEST(PatternRootsOfTheSystem, TheLiveSystemHasNoPerUserTemporaryFolder) {
  // The home holds a C folder of its own and TMPDIR points inside the home. A lookup that took
  // either of them would give a temporary parent, which the test rejects.
  test::TempDir home;
  home.makeDir("tmp");
  home.makeDir("C/my-c-project");
  // TMPDIR is restored and Locations reset before any expectation runs, so a failing check cannot
  // leave the changed environment to later tests.
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
  platform::Locations::reset();
  platform::Locations::setHome(home.path());
  const PatternRoots roots = PatternRoots::current();
  if (saved) ::setenv("TMPDIR", previous.c_str(), 1);
  else ::unsetenv("TMPDIR");
  platform::Locations::reset();
  // When a temporary parent was found, the failure message shows it.
  EXPECT_FALSE(roots.temporaryParent) << *roots.temporaryParent;
  EXPECT_FALSE(parsePathMatcher("Tmp/C/**", 10, roots));
}

// On a prepared volume the per-user folder is the home folder's owner's, not the
// first by name.
TEST(PatternRootsOfTheSystem, APreparedVolumesTemporaryFolderIsTheHomeOwners) {
  // Giving folders to another owner needs root, so the test is skipped otherwise. The home owner's
  // per-user folder sorts last by name, so only its owner can select it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  test::TempDir volume;
  volume.makeDir("Users/ann");
  for (const char* user : {"private/var/folders/aa/someone", "private/var/folders/zz/ann"}) {
    volume.makeDir(std::string(user) + "/C");
    volume.makeDir(std::string(user) + "/T");
  }
  ASSERT_EQ(::chown((volume / "Users/ann").c_str(), 501, 20), 0);
  ASSERT_EQ(::chown((volume / "private/var/folders/zz/ann").c_str(), 501, 20), 0);
  platform::Locations::setRoot(volume.path());
  platform::Locations::setHome(volume / "Users/ann");
  const PatternRoots roots = PatternRoots::current();
  platform::Locations::reset();
  ASSERT_TRUE(roots.temporaryParent);
  EXPECT_EQ(*roots.temporaryParent, volume / "private/var/folders/zz/ann");
}

}  // namespace
}  // namespace tw
