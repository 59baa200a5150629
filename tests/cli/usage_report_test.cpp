// What `usage` shows of a measured tree: its total named as the path is shown, and a
// measurement that stopped at its time limit marked as leaving parts out.
#include <gtest/gtest.h>

#include "cli/support/progress_line.h"
#include "cli/support/usage_report.h"
#include "tests/support/temp_dir.h"

using namespace tw::cli;

TEST(UsageReport, NamesTheTotalAsShownAndMarksAnIncompleteMeasurement) {
  tw::test::TempDir tmp;
  tmp.writeFile("music/a.flac", 50000);
  tmp.writeFile("notes.txt", 10);
  ProgressLine quiet(stderr, false, 80);
  UsageMeasurement usage = measureUsage(tmp.path(), quiet, "Measuring");
  ASSERT_TRUE(usage.tree);
  EXPECT_TRUE(usage.complete());

  // The top of a volume, as `usage /` shows it: "/", not "//".
  const std::string table = renderUsageTable(usage, PathDisplay(tmp.path(), "/nowhere"), {});
  EXPECT_NE(table.find("  /\n"), std::string::npos) << table;
  EXPECT_EQ(table.find("//"), std::string::npos) << table;
  EXPECT_NE(table.find("music/"), std::string::npos) << table;
  EXPECT_EQ(table.find("(incomplete)"), std::string::npos) << table;
  EXPECT_EQ(usageJSON(usage, {}).count("complete"), 0u);

  // Stopped by its time limit: the folders still waiting were never read.
  usage.timedOut = true;
  EXPECT_NE(renderUsageTable(usage, PathDisplay("", "/nowhere"), {}).find("(incomplete)"), std::string::npos);
  Json json = usageJSON(usage, {});
  EXPECT_EQ(json["complete"], false);
  EXPECT_EQ(json["timedOut"], true);
  EXPECT_EQ(json["type"], "folder");
}
