/*
 * Checks lintRuleDocument, which reports each problem in a rule document with its line, severity
 * and message. render() turns the issues into "line E|W message" strings, and anyContains() looks
 * for a text on a given line. The tests plant known mistakes and check the exact count, so an
 * extra or missing report fails. They also require the two YAML documents in the source tree's
 * resources to produce no issues at all.
 */
#include "tw_source_dir.h"
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/rules/rule_lint.h"

namespace tw {
namespace {

std::vector<std::string> render(const std::vector<RuleLintIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) {
    out.push_back(std::to_string(i.line) + (i.severity == RuleLintIssue::Severity::error ? " E " : " W ") + i.message);
  }
  return out;
}

bool anyContains(const std::vector<std::string>& lines, int line, const std::string& text) {
  const std::string prefix = std::to_string(line) + " ";
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0 && l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(RuleLint, ReportsEachPlantedMistakeWithItsLine) {
  const char* document =
      "com.ok:\n"                                     // 1
      "  caches:\n"                                   // 2
      "    cache: [Home/Library/Caches/ok]\n"         // 3
      "'*com.(broken':\n"                             // 4  bad family expression
      "  organization: X\n"                           // 5
      "com.typo:\n"                                   // 6
      "  cache:\n"                                    // 7  unknown key
      "    cache: [Home/x]\n"                         // 8
      "  logs:\n"                                     // 9
      "    Log:\n"                                    // 10 unknown kind (warning)
      "      - Desktop/Logs/x\n"                      // 11 unknown root
      "      - Home\n"                                // 12 nothing below the root
      "      - 'Home/Library/*(x'\n"                  // 13 bad expression
      "      - '99999999999999999999:Home/a/b'\n"     // 14 priority out of range
      "      - Home/Library/Logs/fine\n"              // 15 fine
      "com.ok:\n"                                     // 16 repeated key (warning)
      "  ids: {a: b}\n";                              // 17 ids not a list
  auto lines = render(lintRuleDocument(document));
  EXPECT_TRUE(anyContains(lines, 4, "E rule key \"*com.(broken\"")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(anyContains(lines, 7, "E unknown key \"cache\" in rule \"com.typo\"")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(anyContains(lines, 7, "did you mean \"caches\""));
  EXPECT_TRUE(anyContains(lines, 10, "W kind \"Log\""));
  EXPECT_TRUE(anyContains(lines, 11, "unknown root \"Desktop\""));
  EXPECT_TRUE(anyContains(lines, 12, "names no file"));
  EXPECT_TRUE(anyContains(lines, 13, "does not compile"));
  EXPECT_TRUE(anyContains(lines, 14, "out of range"));
  EXPECT_TRUE(anyContains(lines, 16, "W rule key \"com.ok\" repeats the key on line 1"));
  EXPECT_TRUE(anyContains(lines, 17, "E \"ids\" must be a list"));
  EXPECT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
}

TEST(RuleLint, StructuralErrorsAndBrokenYAML) {
  // Broken YAML yields a single issue and stops there.
  auto notYAML = render(lintRuleDocument("com.a: [unclosed\n"));
  ASSERT_EQ(notYAML.size(), 1u);
  EXPECT_NE(notYAML[0].find("not YAML"), std::string::npos);

  // A top-level list is reported once, against the whole document.
  auto notMapping = render(lintRuleDocument("- a\n"));
  ASSERT_EQ(notMapping.size(), 1u);
  EXPECT_NE(notMapping[0].find("whole document"), std::string::npos);

  auto nullPatterns = render(lintRuleDocument("com.a:\n  caches:\n    cache:\n"));
  ASSERT_EQ(nullPatterns.size(), 1u);
  EXPECT_TRUE(anyContains(nullPatterns, 3, "must have a list of patterns"));

  // An empty document is not an issue.
  EXPECT_TRUE(lintRuleDocument("").empty());
}

TEST(RuleLint, TheShippedDocumentsAreClean) {
  for (const char* document : {"ruleInfo.yaml", "linuxRuleInfo.yaml"}) {
    std::ifstream in(std::string(TW_SOURCE_DIR) + "/resources/" + document);
    ASSERT_TRUE(in) << document;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing with an empty vector prints every issue found if the check fails.
    EXPECT_EQ(render(lintRuleDocument(text)), std::vector<std::string>{}) << document;
  }
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(RuleLint, WarnsAboutPatternsThatNeverReport) {
  const char* document =
      "'#':\n"                                          // 1
      "  caches:\n"                                     // 2
      "    cache: ['Home/Library/Caches/*']\n"          // 3 system wildcard at 90
      "com.a:\n"                                        // 4
      "  caches:\n"                                     // 5
      "    cache:\n"                                    // 6
      "      - Home/Library/Caches/A\n"                 // 7 shadowed leaf
      "      - Home/Library/Caches/A/Sub\n"             // 8 folder claimed by the wildcard
      "      - Home/Library/Logs/A\n"                   // 9 fine
      "com.b: {caches: {cache: [Home/Library/Logs/Gone]}}\n"  // 10 replaced by line 11
      "com.b: {caches: {cache: [Home/Library/Logs/B]}}\n";    // 11
  auto lines = render(lintRuleDocument(document));
  EXPECT_TRUE(anyContains(lines, 7, "W pattern \"Home/Library/Caches/A\": an earlier pattern already claims the name"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(anyContains(lines, 8, "claims the folder \"A\" at its level")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(anyContains(lines, 11, "repeats the key on line 10"));
  EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace tw
