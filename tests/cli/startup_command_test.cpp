// tidewell startup enable/disable, run as a person would.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

using test::runTidewell;
using test::TempDir;

std::string agentPlist(const std::string& label) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict><key>Label</key><string>" +
         label + "</string><key>Program</key><string>/bin/true</string></dict></plist>\n";
}

// Two items of one label: which is meant is unknown, so neither is switched, and both
// are named by the paths that tell them apart.
TEST(StartupCommand, ALabelOfSeveralItemsSwitchesNone) {
  TempDir home;
  const std::string first = home.writeFile("Library/LaunchAgents/one.plist", agentPlist("com.example.twin"));
  const std::string second = home.writeFile("Library/LaunchAgents/two.plist", agentPlist("com.example.twin"));
  for (const char* verb : {"enable", "disable"}) {
    auto run = runTidewell({"startup", verb, "com.example.twin", "--home", home.path()});
    EXPECT_EQ(run.exitCode, 1) << verb;
    EXPECT_EQ(run.out, "") << verb;
    EXPECT_NE(run.err.find("com.example.twin names 2 startup items, so none was switched"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("userAgent " + first), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("userAgent " + second), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("could not be switched"), std::string::npos) << run.err;
  }
  // A path names one of them.
  auto run = runTidewell({"startup", "disable", first, "--home", home.path()});
  EXPECT_EQ(run.err.find("names 2 startup items"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tw
