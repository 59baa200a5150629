/*
 * Checks RuleManager, which reads a YAML rule document into rules keyed by RuleID (bundle id, "*"
 * base, "@" black, "#" system, and family keys that are regular expressions after "*"). Each
 * category maps an AppFileKind to PathMatchers with priorities, and extraInfo collects related ids
 * and an organization. Bad patterns and keys are dropped one by one, while a wrong structure
 * empties the whole set. The last tests cover the encrypted shipped document through AESHelper and
 * the AES-128-CBC primitive beneath it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/foundation/resources.h"
#include "core/rules/aes_cbc.h"
#include "core/rules/aes_helper.h"
#include "core/rules/rule_manager.h"

namespace tw {
namespace {

PatternRoots testRoots() {
  PatternRoots roots;
  roots.fileSystemRoot = "/";
  roots.home = "/Users/ann";
  roots.library = "/Users/ann/Library";
  roots.temporaryParent = "/private/var/folders/zz/abc";
  return roots;
}

// Returns null when the rule, the category or the kind is absent, so an absent list can be told
// apart from an empty one.
const std::vector<PathMatcher>* patterns(const RuleManager& m, const RuleID& id, RuleCategory category,
                                         const AppFileKind& kind) {
  const Rule* rule = m.rule(id);
  if (!rule || !rule->category(category)) return nullptr;
  for (const auto& [k, list] : *rule->category(category)) {
    if (k == kind) return &list;
  }
  return nullptr;
}

// Lowercased and sorted so comparisons depend on neither set order nor spelling.
std::vector<std::string> sortedTexts(const std::vector<CaseInsensitiveString>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(id.lowercaseString());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr const char* kDocument = R"(
"*":
  caches:
    cache: [Home/Library/Caches/**]
"@":
  library:
    library: [Home/Library/Keychains]
"#":
  caches:
    cache: ["Home/Library/Caches/com.apple.*"]
com.example.editor:
  ids: [com.example.editor.helper, com.example.shared]
  organization: Example
  caches:
    cache: [Home/Library/Caches/com.example.editor, "Desktop/wrong", "50:/Library/Caches/Example"]
    Cache: [Home/Library/Caches/Other]
  support:
    support: ["Home/Library/Application Support/Editor"]
  logs:
    log: ["Home/Library/Logs/*(broken"]
  unknownCategory: {x: [y]}
"*com\\.example\\..*":
  ids: [com.example.agent]
  organization: Example Family
"*com\\.example\\.edit.*":
  ids: [com.example.updater, com.example.shared]
)";

TEST(RuleManager, LoadsRulesWithPrioritiesAndDropsBadPatterns) {
  RuleManager manager(kDocument, testRoots());
  // Six keys: the three special rules, editor and the two family keys.
  EXPECT_EQ(manager.rules().size(), 6u);

  // Bundle ids are looked up without case.
  const RuleID editor = RuleID::bundleID("COM.EXAMPLE.EDITOR");
  auto* caches = patterns(manager, editor, RuleCategory::caches, AppFileKind::Case::cache);
  ASSERT_TRUE(caches);
  // The bundle default priority is 40, and the "50:" prefix sets 50. An absolute pattern takes "/"
  // as its root.
  ASSERT_EQ(caches->size(), 2u);  // "Desktop/wrong" dropped
  EXPECT_EQ((*caches)[0].priority, 40);
  EXPECT_EQ((*caches)[1].priority, 50);
  EXPECT_EQ((*caches)[1].root.path(), "/");

  // "Cache" differs from "cache" only in case yet forms its own kind, so kind names keep their
  // case.
  auto* other = patterns(manager, editor, RuleCategory::caches, AppFileKind::other("Cache"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 1u);

  auto* support = patterns(manager, editor, RuleCategory::support, AppFileKind::Case::support);
  ASSERT_TRUE(support);
  // The support category defaults to 41, not 40.
  EXPECT_EQ(support->front().priority, 41);

  // A category whose patterns all fail stays present, empty.
  auto* logs = patterns(manager, editor, RuleCategory::logs, AppFileKind::Case::log);
  ASSERT_TRUE(logs);
  EXPECT_TRUE(logs->empty());
  // The unknown category is ignored without dropping the rule.
  EXPECT_FALSE(manager.rule(editor)->plugins());

  // Default priorities of the special rules: system 90, black 20, base 10.
  EXPECT_EQ(patterns(manager, RuleID::system(), RuleCategory::caches, AppFileKind::Case::cache)->front().priority, 90);
  EXPECT_EQ(patterns(manager, RuleID::black(), RuleCategory::library, AppFileKind::Case::library)->front().priority, 20);
  EXPECT_EQ(patterns(manager, RuleID::base(), RuleCategory::caches, AppFileKind::Case::cache)->front().priority, 10);
}

TEST(RuleManager, ExtraInfoUnitesPatternKeysAndPrefersTheExactOrganisation) {
  RuleManager manager(kDocument, testRoots());

  // The ids come from the exact rule plus every family key that matches, each listed once:
  // com.example.shared appears in two rules but once here. The exact rule's organization wins over
  // a family's.
  auto [ids, organization] = manager.extraInfo("com.example.EDITOR");
  EXPECT_EQ(sortedTexts(ids), (std::vector<std::string>{"com.example.agent", "com.example.editor.helper",
                                                        "com.example.shared", "com.example.updater"}));
  EXPECT_EQ(organization, CaseInsensitiveString("Example"));

  // viewer matches only the broader family key, so it gets that key's id and organization.
  auto [familyIDs, familyOrganization] = manager.extraInfo("com.example.viewer");
  EXPECT_EQ(sortedTexts(familyIDs), std::vector<std::string>{"com.example.agent"});
  EXPECT_EQ(familyOrganization, CaseInsensitiveString("Example Family"));

  auto [none, noOrganization] = manager.extraInfo("org.unrelated");
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(noOrganization);
}

TEST(RuleManager, LaterKeyReplacesEarlierAndBadKeysAreSkipped) {
  RuleManager manager(R"(
com.a:
  organization: First
  caches: {cache: [Home/Library/Caches/a1]}
"*(broken": {organization: X}
COM.A:
  organization: Second
  caches: {cache: [Home/Library/Caches/a2, Home/Library/Caches/a3]}
)", testRoots());
  // The later COM.A replaces com.a whole, with two patterns rather than three, and the key that
  // fails to compile is skipped.
  ASSERT_EQ(manager.rules().size(), 1u);
  EXPECT_EQ(patterns(manager, RuleID::bundleID("com.a"), RuleCategory::caches, AppFileKind::Case::cache)->size(), 2u);
  EXPECT_EQ(manager.extraInfo("com.a").second, CaseInsensitiveString("Second"));
}

TEST(RuleManager, UndecodableDocumentsGiveAnEmptySet) {
  const char* documents[] = {
      "",                                            // nothing
      "- a\n- b\n",                                  // not a mapping
      "com.a:\n  ids: {x: y}\n",                     // ids not a list
      "com.a:\n  organization: [a, b]\n",            // organisation not text
      "com.a:\n  caches: [Home/x]\n",                // category not a mapping
      "com.a:\n  caches:\n    cache: {a: b}\n",      // patterns not a list
      "com.a: [unclosed\n",                          // not YAML
  };
  // Each of these empties the whole set instead of keeping the parts that did decode.
  for (const char* document : documents) {
    RuleManager manager(document, testRoots());
    EXPECT_TRUE(manager.rules().empty()) << document;
    EXPECT_TRUE(manager.extraInfos().empty()) << document;
  }
}

TEST(AESHelper, DecryptsTheBuildKeyAndStripsNULs) {
  // The shipped rule document is encrypted by the build with the library's key.
  auto shipped = resourceData("ruleInfo", "txt");
  ASSERT_TRUE(shipped);
  auto text = AESHelper::shared().decryptText(*shipped);
  ASSERT_TRUE(text);
  EXPECT_FALSE(RuleManager(*text).rules().empty());
  EXPECT_FALSE(RuleManager::shared().rules().empty());

  // Re-encrypting the document with NULs padded on gives the same text back.
  std::string padded = *text + std::string(5, '\0');
  auto paddedCipher = AESHelper::shared().encrypt(std::vector<std::uint8_t>(padded.begin(), padded.end()));
  ASSERT_TRUE(paddedCipher);
  EXPECT_EQ(AESHelper::shared().decryptText(*paddedCipher), text);
  EXPECT_EQ(RuleManager::fromEncrypted(*paddedCipher).rules().size(), RuleManager(*text).rules().size());

  // Not a whole number of blocks, wrong padding, not UTF-8: nothing.
  EXPECT_FALSE(AESHelper::shared().decrypt({1, 2, 3}));
  // Too short for a block, and a zeroed cipher whose padding does not check out.
  EXPECT_FALSE(AESHelper::shared().decrypt(std::vector<std::uint8_t>(32, 0)));
  std::vector<std::uint8_t> latin1 = {'c', 'a', 'f', 0xE9};
  // Even decrypt, not only decryptText, rejects a result that is not valid UTF-8.
  EXPECT_FALSE(AESHelper::shared().decrypt(*AESHelper::shared().encrypt(latin1)));
  // A bad cipher gives an empty rule set instead of an error.
  EXPECT_TRUE(RuleManager::fromEncrypted({1, 2, 3}).rules().empty());
}

TEST(AESCipher, KnownAnswerAndKeyChecks) {
  // FIPS-197 appendix C.1 key with a zero IV: one block, then a full padding block.
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  const std::string iv(16, '\0');
  std::vector<std::uint8_t> plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  auto cipher = crypto::aes128CBCEncrypt(plain, key, iv);
  ASSERT_TRUE(cipher);
  // A 16-byte plaintext grows to 32 bytes.
  ASSERT_EQ(cipher->size(), 32u);
  const std::vector<std::uint8_t> firstBlock = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  // Only the first block is checked against the expected cipher bytes.
  EXPECT_TRUE(std::equal(firstBlock.begin(), firstBlock.end(), cipher->begin()));
  EXPECT_EQ(crypto::aes128CBCDecrypt(*cipher, key, iv), plain);
  // A 15-byte key is refused and decryption returns no value.
  EXPECT_FALSE(crypto::aes128CBCDecrypt(*cipher, key.substr(0, 15), iv));
}

}  // namespace
}  // namespace tw
