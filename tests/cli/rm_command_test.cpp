// tidewell rm against the ways people name paths: relative to a working folder,
// twice over, nested in one another, through a link followed by "..", ".", case twins.
// Every run has a working folder inside a temporary tree: a refusal that failed
// would then remove test data only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using tw::test::runTidewell;
using tw::test::TempDir;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The items of a --json run, as path -> status.
std::map<std::string, std::string> statuses(const std::string& out) {
  std::map<std::string, std::string> result;
  auto json = nlohmann::json::parse(out, nullptr, false);
  if (json.is_discarded()) return result;
  for (const auto& item : json["items"]) result[item["path"]] = item["status"];
  return result;
}

tw::test::ToolRunOptions inFolder(const std::string& folder) {
  tw::test::ToolRunOptions options;
  options.workingFolder = folder;
  return options;
}

}  // namespace

TEST(RmCommand, EachPathIsRemovedAndReportedOnceHoweverItIsSpelled) {
  TempDir dir;
  dir.writeFile("work/d/f", 1);
  dir.writeFile("work/Case", 1);
  dir.writeFile("work/case", 1);
  auto run = runTidewell({"rm", "--yes", "--json", "d", "./d", "d//", dir / "work/d/f", "d/f", "case"},
                         inFolder(dir / "work"));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(statuses(run.out), (std::map<std::string, std::string>{
                                   {dir / "work/d", "ok"}, {dir / "work/d/f", "ok"}, {dir / "work/case", "ok"}}));
  EXPECT_EQ(nlohmann::json::parse(run.out, nullptr, false)["items"].size(), 3u) << run.out;
  EXPECT_FALSE(exists(dir / "work/d"));
  EXPECT_TRUE(exists(dir / "work/Case"));
}

TEST(RmCommand, APathInsideAnotherGoesToTheTrashWithItAndSucceeds) {
  TempDir dir, data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  dir.writeFile("d/f", 1);
  auto run = runTidewell({"rm", "--trash", "--yes", "--json", dir / "d/f", dir / "d"}, inFolder(dir.path()));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(statuses(run.out), (std::map<std::string, std::string>{{dir / "d", "ok"}, {dir / "d/f", "ok"}}));
  EXPECT_TRUE(exists(data / "Trash/files/d/f"));
}

TEST(RmCommand, DotDotAfterALinkNamesWhatTheKernelNamesAndDotsAreRefused) {
  // "link/../victim" is real/victim to the kernel (and to rm); read as text it would
  // be the other victim, next to the link.
  TempDir dir;
  dir.writeFile("real/sub/keep", 1);
  auto named = dir.writeFile("real/victim", 1);
  auto other = dir.writeFile("victim", 1);
  fs::create_directory_symlink(dir / "real/sub", dir / "link");
  auto run = runTidewell({"rm", "--yes", "--json", dir / "link/../victim"}, inFolder(dir.path()));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(exists(named));
  EXPECT_TRUE(exists(other));
  EXPECT_TRUE(exists(dir / "real/sub/keep"));
  // "." and ".." themselves are refused, whatever comes before them.
  auto work = dir.writeFile("a/b/work/keep", 1);
  for (const char* refused : {".", "..", "./", "../.", "keep/..", "/tmp/.."}) {
    EXPECT_EQ(runTidewell({"rm", "--yes", "--force", refused}, inFolder(dir / "a/b/work")).exitCode, 2) << refused;
  }
  EXPECT_TRUE(exists(work));
}
