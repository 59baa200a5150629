// tidewell rm against the ways people name paths: relative to a working folder,
// twice over, nested in one another, through a link followed by "..", ".", case twins.
// Every run has a working folder inside a temporary tree: a refusal that failed
// would then remove test data only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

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
  // The home Trash takes items of the home folder's file system: HOME and the data
  // folder both lie beside the items, wherever the machine's own home is.
  const char* previousHome = std::getenv("HOME");
  const std::string savedHome = previousHome ? previousHome : "";
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("HOME", data.path().c_str(), 1);
  dir.writeFile("d/f", 1);
  auto run = runTidewell({"rm", "--trash", "--yes", "--json", dir / "d/f", dir / "d"}, inFolder(dir.path()));
  unsetenv("XDG_DATA_HOME");
  if (previousHome) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");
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
  // "." and ".." themselves are refused, whatever comes before them. Every form names
  // a folder inside the test's own, where no other guard applies (--force lifts the
  // guard rail): only the refusal stands between it and its removal.
  auto work = dir.writeFile("a/b/work/keep", 1);
  for (const std::string& refused :
       std::vector<std::string>{".", "..", "./", "../.", "keep/..", dir / "a/b/work/..", dir / "a/b/work/."}) {
    auto run = runTidewell({"rm", "--yes", "--force", refused}, inFolder(dir / "a/b/work"));
    EXPECT_EQ(run.exitCode, 2) << refused;
    EXPECT_NE(run.err.find("refusing to remove \".\" or \"..\""), std::string::npos) << refused << ": " << run.err;
  }
  EXPECT_TRUE(exists(work));
}

TEST(RmCommand, ANameWhoseDataAnotherNameKeepsIsUnlinkedAndFreesNothing) {
  TempDir dir, elsewhere;
  const std::string file = dir.writeFile("work/shared.bin", 2'100'000, 'k');
  fs::create_hard_link(file, elsewhere / "other-name");
  auto run = runTidewell({"rm", "--shred", "--yes", file}, inFolder(dir / "work"));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("unlinked " + file + "; another name keeps the data"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("shredded " + file), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0 B freed"), std::string::npos) << run.out;
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(fs::file_size(elsewhere / "other-name"), 2'100'000u);  // the data is untouched

  const std::string again = dir.writeFile("work/again.bin", 4096);
  fs::create_hard_link(again, elsewhere / "again");
  auto json = nlohmann::json::parse(runTidewell({"rm", "--yes", "--json", again}, inFolder(dir / "work")).out);
  EXPECT_EQ(json["items"][0]["unlinked"], true);
  EXPECT_EQ(json["items"][0]["size"], 0);
  EXPECT_EQ(json["freedBytes"], 0);
}

TEST(RmCommand, SizesAreDiskSpaceAndADryRunHasTheShapeOfARealRun) {
  TempDir dir;
  const std::string sparse = dir / "work/disk.img";
  dir.makeDir("work");
  int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, 655'000'000), 0);
  ASSERT_EQ(::pwrite(fd, "data", 4, 0), 4);
  ::close(fd);
  auto dry = runTidewell({"rm", "--dry-run", "--json", sparse}, inFolder(dir / "work"));
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  auto planned = nlohmann::json::parse(dry.out);
  EXPECT_LT(planned["size"].get<std::int64_t>(), 1'000'000);  // the blocks it takes, not its length
  EXPECT_EQ(planned["items"][0]["status"], "planned");
  EXPECT_EQ(planned["items"][0]["type"], "file");

  auto real = runTidewell({"rm", "--yes", "--json", sparse}, inFolder(dir / "work"));
  ASSERT_EQ(real.exitCode, 0) << real.err;
  auto done = nlohmann::json::parse(real.out);
  auto keys = [](const nlohmann::json& object) {
    std::set<std::string> names;
    for (const auto& [name, value] : object.items()) names.insert(name);
    return names;
  };
  EXPECT_EQ(keys(done), keys(planned));
  EXPECT_EQ(keys(done["items"][0]), keys(planned["items"][0]));
  EXPECT_EQ(done["dryRun"], false);
  EXPECT_EQ(done["freedBytes"], planned["size"]);
}

TEST(RmCommand, TakesRmsFlagsOrSaysWhatToTypeInstead) {
  TempDir dir;
  dir.writeFile("work/d/f", 1);
  auto recursive = runTidewell({"rm", "-r", "--yes", "d"}, inFolder(dir / "work"));
  EXPECT_EQ(recursive.exitCode, 0) << recursive.err;
  EXPECT_FALSE(exists(dir / "work/d"));

  const std::string file = dir.writeFile("work/f", 1);
  for (const char* refused : {"-f", "-rf", "-fr"}) {
    auto run = runTidewell({"rm", refused, "f"}, inFolder(dir / "work"));
    EXPECT_EQ(run.exitCode, 2) << refused;
    EXPECT_NE(run.err.find("tidewell rm: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
  }
  // -i asks even with --yes; with no terminal to ask on, nothing goes.
  auto interactive = runTidewell({"rm", "-i", "--yes", "f"}, inFolder(dir / "work"));
  EXPECT_EQ(interactive.exitCode, 2) << interactive.err;
  EXPECT_TRUE(exists(file));
}

TEST(RmCommand, AFigureThatLeavesPartsOutIsMarkedAndFails) {
  if (!tw::test::canDropToNobody()) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir dir;
  dir.writeFile("tree/open.bin", 5000);
  dir.writeFile("tree/locked/x.bin", 5000);
  ASSERT_EQ(::chmod((dir / "tree/locked").c_str(), 0700), 0);
  tw::test::openPathToEveryone(dir / "tree");
  auto options = inFolder(dir.path());
  options.asNobody = true;
  auto run = runTidewell({"rm", "--dry-run", dir / "tree"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("incomplete"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(dir / "tree/locked"), std::string::npos) << run.err;
  EXPECT_TRUE(exists(dir / "tree/open.bin"));
}

TEST(RmCommand, TheGuardRailsApplyToWhatALinkOnTheWayLeadsTo) {
  // rm follows links in the folders leading to a path, so the refusals must judge
  // the path they lead to: "link-to-root/usr" is /usr. Dry runs: a failed refusal
  // would only print.
  TempDir dir;
  fs::create_directory_symlink("/", dir / "root-link");
  fs::create_directory_symlink("/usr", dir / "usr-link");
  for (const char* named : {"root-link/usr", "root-link/usr/", "usr-link/..", "root-link/./etc"}) {
    auto run = runTidewell({"rm", "--dry-run", "--yes", named}, inFolder(dir.path()));
    EXPECT_EQ(run.exitCode, 2) << named << ": " << run.out;
    EXPECT_EQ(run.out.find("would remove"), std::string::npos) << named;
  }
  // Below a top-level folder, the path reported is the one the link leads to.
  auto run = runTidewell({"rm", "--dry-run", "--json", "usr-link/lib/os-release"}, inFolder(dir.path()));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"/usr/lib/os-release\""), std::string::npos) << run.out;
}
