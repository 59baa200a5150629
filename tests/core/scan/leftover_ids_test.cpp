/*
 * Tests three functions used to judge leftover IDs. areRelatedIDs decides whether two
 * dot-separated IDs are related, and the table shows both its piece and text rules.
 * isExcludedLeftoverID checks a candidate against an InstalledIdentity, whose lowercased IDs and
 * JetBrains and Sketch flags change the answer. containerCandidateID turns a container folder name
 * into a candidate ID, or yields none.
 */
#include "core/scan/leftover_ids.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(LeftoverIDs, RelatednessTable) {
  struct Case {
    const char* a;
    const char* b;
    bool related;
  } cases[] = {
      {"com.example.app.helper", "com.example.app", true},  // containment
      {"com.example.other", "com.example.app", true},       // 2 of 3 pieces: 2/3 - 0.5 >= 0.001
      {"com.other.thing", "com.example.app", false},        // 1 of 3 pieces
      {"com.example", "com.exampleco", true},               // text containment, not pieces
      {"org.a.b.c", "org.a.x.y", false},                    // exactly half is not more than half
      {"com.jetbrains.pycharm.ce", "org.jetbrains.pycharm", true},
      {"com.jetbrains.goland", "org.jetbrains.pycharm", false},
      {"", "", true},
  };
  // Both IDs go into the failure message, so a failing row can be told apart from the others in
  // the one loop.
  for (const auto& c : cases) EXPECT_EQ(areRelatedIDs(c.a, c.b), c.related) << c.a << " ~ " << c.b;
}

TEST(LeftoverIDs, ExclusionRules) {
  InstalledIdentity installed;
  installed.lowercasedIDs = {"com.example.app"};
  EXPECT_TRUE(isExcludedLeftoverID("COM.EXAMPLE.APP", installed));
  EXPECT_TRUE(isExcludedLeftoverID("com.example.app.extra", installed));
  EXPECT_TRUE(isExcludedLeftoverID("com.example.other", installed));
  EXPECT_FALSE(isExcludedLeftoverID("com.unrelated.tool", installed));
  EXPECT_TRUE(isExcludedLeftoverID("com.firebase.FIRInstallations", installed));
  EXPECT_TRUE(isExcludedLeftoverID("com.x.is.workflow.my", installed));
  EXPECT_FALSE(isExcludedLeftoverID("com.jetbrains.toolbox", installed));
  // The plain JetBrains ID above was not excluded; after setting only this flag, the mixed-case ID
  // on the next line is, which also checks that matching ignores case.
  installed.hasJetbrainsApp = true;
  EXPECT_TRUE(isExcludedLeftoverID("com.JetBrains.toolbox", installed));
  EXPECT_FALSE(isExcludedLeftoverID("com.bohemian.plugin.sketch.x", installed));
  installed.hasSketchApp = true;
  EXPECT_TRUE(isExcludedLeftoverID("com.bohemian.plugin.sketch.x", installed));
}

TEST(LeftoverIDs, ContainerNamesBecomeCandidates) {
  EXPECT_EQ(containerCandidateID("com.example.app"), "com.example.app");
  EXPECT_EQ(containerCandidateID("group.com.example.app"), "com.example.app");
  EXPECT_EQ(containerCandidateID("ABCDE12345.group.com.example.app"), "com.example.app");
  EXPECT_EQ(containerCandidateID("ABCDE12345.com.example.app"), "com.example.app");
  // The 10-character prefix with a hyphen is kept, unlike the letters-and-digits prefix of the
  // same length above, so the whole name comes back unchanged.
  EXPECT_EQ(containerCandidateID("ABCDE-1234.com.example.app"), "ABCDE-1234.com.example.app");
  // No value at all is returned, not an empty string.
  EXPECT_FALSE(containerCandidateID("com.apple.Safari").has_value());
}
