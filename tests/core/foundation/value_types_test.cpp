/*
 * Checks that CaseInsensitiveString, File, AppFileKind and AppFile behave as values. For each
 * type, equality, ordering and std::hash must agree, so the values can serve as keys in unordered
 * containers, while the text or fields given at construction are still returned unchanged.
 * CaseInsensitiveString compares by its lower-cased form but keeps the text it was given in
 * origin(). File compares by URL alone, and AppFileKind keeps named cases apart from free-form
 * names.
 */
#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/file.h"

using namespace tw;

TEST(CaseInsensitiveString, EqualityHashAndOrigin) {
  // The two values differ only in case, so equality, hash and map lookup must all treat them as
  // one key, while origin() still returns each value's own spelling.
  CaseInsensitiveString mixed("Com.Example.App"), lower("com.example.app");
  EXPECT_EQ(mixed, lower);
  EXPECT_EQ(std::hash<CaseInsensitiveString>{}(mixed), std::hash<CaseInsensitiveString>{}(lower));
  // Finding the entry inserted under mixed by looking up lower needs both operator== and the hash
  // to ignore case.
  std::unordered_map<CaseInsensitiveString, int> map{{mixed, 1}};
  EXPECT_EQ(map.count(lower), 1u);
  EXPECT_EQ(mixed.origin(), "Com.Example.App");
  EXPECT_EQ(lower.origin(), "com.example.app");
  EXPECT_EQ(mixed.description(), mixed.origin());
  EXPECT_EQ(mixed.lowercaseString(), "com.example.app");
}

TEST(CaseInsensitiveString, OrderingIgnoresCase) {
  // This only holds if case is ignored: by byte value 'B' sorts before 'a'.
  EXPECT_LT(CaseInsensitiveString("a"), CaseInsensitiveString("B"));
  EXPECT_GT(CaseInsensitiveString("b"), CaseInsensitiveString("A"));
  // LE and GE together on values that differ only in case check that neither is strictly less than
  // the other, which ties case-only differences to equality.
  EXPECT_LE(CaseInsensitiveString("a"), CaseInsensitiveString("A"));
  EXPECT_GE(CaseInsensitiveString("a"), CaseInsensitiveString("A"));
}

TEST(CaseInsensitiveString, UnicodeCaseAndOptionals) {
  // Full Unicode lower-casing: equal values hash alike beyond ASCII.
  CaseInsensitiveString a("ÉCOLE.Ärger.ΣΟΦΙΑ"), b("école.ärger.σοφια");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<CaseInsensitiveString>{}(a), std::hash<CaseInsensitiveString>{}(b));
  // Different lower-cased forms are never equal (no diacritic folding).
  EXPECT_NE(CaseInsensitiveString("ecole"), CaseInsensitiveString("école"));
  // from() maps an empty optional to an empty optional, but an empty string still yields a value,
  // so "no name" and "empty name" stay distinct.
  EXPECT_FALSE(CaseInsensitiveString::from(std::nullopt).has_value());
  auto empty = CaseInsensitiveString::from(std::string());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->origin(), "");
  // Invalid UTF-8 is kept as given and does not break comparison.
  std::string bad = "app\xff\xfe";
  // origin() returns the given bytes untouched, and the value still equals a copy built from the
  // same bytes.
  EXPECT_EQ(CaseInsensitiveString(bad).origin(), bad);
  EXPECT_EQ(CaseInsensitiveString(bad), CaseInsensitiveString(bad));
  // caseInsensitive() builds the same value as the constructor, so "X" and "x" compare equal.
  EXPECT_EQ(caseInsensitive("X"), CaseInsensitiveString("x"));
}

// Bytes that are not UTF-8 compare exactly; the valid text around them still
// compares without regard to case. Equality, order and hash agree throughout.
TEST(CaseInsensitiveString, InvalidBytesCompareExactly) {
  // Each case pairs two byte strings with whether they must compare equal.
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"caf\xE9.txt", "caf\xE8.txt", false},
      {"caf\xE9.txt", "CAF\xE9.TXT", true},
      {"caf\xE9.txt", "caf\xC9.txt", false},    // Latin-1 é and É are different bytes, not letters
      {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt", false},  // not the replacement character either
      {"\xFF\xFE", "\xFF\xFD", false},
      {"\xC3", "\xC4", false},                   // truncated sequences
      {"\xED\xA0\x80", "\xED\xA0\x81", false},  // encoded surrogates
      {"\xC3\xA9\xFF", "\xC3\x89\xFF", true},  // é and É around an invalid byte
      {"\xCE\xA3\x80x", "\xCF\x83\x80X", true},  // Σ and σ, then a stray continuation byte
  };
  for (const auto& c : cases) {
    CaseInsensitiveString a(c.a), b(c.b);
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(a.origin(), c.a);
    // For every case, equivalence under operator< (neither value less than the other) must match
    // operator==, so sorted and hashed containers agree on which names are duplicates.
    EXPECT_EQ(!(a < b) && !(b < a), c.equal);
    // Hashes only have to match for equal pairs; unequal pairs may still collide.
    if (c.equal) EXPECT_EQ(std::hash<CaseInsensitiveString>{}(a), std::hash<CaseInsensitiveString>{}(b));
  }
  // The two names differ in one byte that is not UTF-8, so the set keeps both.
  std::unordered_set<CaseInsensitiveString> names{CaseInsensitiveString("caf\xE9.txt"),
                                                  CaseInsensitiveString("caf\xE8.txt")};
  EXPECT_EQ(names.size(), 2u);
  // lowercaseString() lowers only the valid letters and leaves the invalid byte as it was.
  EXPECT_EQ(CaseInsensitiveString("CAF\xE9").lowercaseString(), "caf\xE9");
}

TEST(File, EqualityUsesTheURLOnly) {
  // Same URL with sizes 10 and 20: the size takes no part in equality or hash.
  File small(URL::fileURL("/a/f"), 10), big(URL::fileURL("/a/f"), 20);
  EXPECT_EQ(small, big);
  EXPECT_EQ(std::hash<File>{}(small), std::hash<File>{}(big));
  // A trailing slash makes a different URL, so one directory written two ways gives two unequal
  // Files.
  EXPECT_NE(File(URL::fileURL("/a/dir"), 1), File(URL::fileURL("/a/dir/"), 1));
  std::unordered_set<File> set{small, big};
  EXPECT_EQ(set.size(), 1u);
}

TEST(AppFileKind, EqualityAndNames) {
  // Free-form names compare case-sensitively, unlike CaseInsensitiveString.
  EXPECT_NE(AppFileKind::other("x"), AppFileKind::other("X"));
  EXPECT_EQ(AppFileKind(AppFileKind::Case::cache), AppFileKind(AppFileKind::Case::cache));
  // other("cache") is not the named cache case, even though its text matches the case's name.
  EXPECT_NE(AppFileKind::other("cache"), AppFileKind(AppFileKind::Case::cache));
  // name() gives a named case's identifier spelling, and for other() it gives the text passed in.
  EXPECT_EQ(AppFileKind(AppFileKind::Case::loginItems).name(), "loginItems");
  EXPECT_EQ(AppFileKind::other("Widgets").name(), "Widgets");
  // The set holds two other() names and one Case converted implicitly; all three are distinct.
  std::unordered_set<AppFileKind> kinds{AppFileKind::other("a"), AppFileKind::other("b"), AppFileKind::Case::log};
  EXPECT_EQ(kinds.size(), 3u);
}

TEST(AppFile, ConversionsKeepFields) {
  File file(URL::fileURL("/Users/u/Library/Logs/x.log"), 42);
  // toAppFile keeps the URL and size and gives an owner that is a macApp with an empty bundle ID.
  AppFile log = file.toAppFile(AppFileKind::Case::log);
  EXPECT_EQ(log.url(), file.url());
  EXPECT_EQ(log.size(), 42);
  EXPECT_EQ(log.owner().kind, App::Case::macApp);
  EXPECT_EQ(log.owner().macAppID.kind, MacAppID::Case::bundleID);
  EXPECT_EQ(log.owner().macAppID.value.origin(), "");
  // copyWith replaces only the kind; URL and size carry over.
  AppFile cache = log.copyWith(AppFileKind::Case::cache);
  EXPECT_EQ(cache.kind(), AppFileKind(AppFileKind::Case::cache));
  EXPECT_EQ(cache.size(), 42);
  EXPECT_EQ(cache.url(), log.url());

  // Built without a size, the file reports size 0, which sizeString() renders as "Zero KB".
  AppFile unsized(URL::fileURL("/x"), AppFileKind::Case::support, App::app("com.gone.app"));
  EXPECT_EQ(unsized.size(), 0);
  EXPECT_EQ(unsized.sizeString(), "Zero KB");
  // The owner's text is a CaseInsensitiveString, so it matches the ID written in upper case.
  EXPECT_EQ(unsized.owner().text(), CaseInsensitiveString("COM.GONE.APP"));
}
