// `tidewell dupes` as scripts and people use it: output a script can act on,
// figures of disk space, and --clean, which removes every copy but one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/support/duplicate_groups.h"
#include "cli/support/duplicate_search.h"
#include "cli/support/progress_line.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_dir.h"

using tw::test::runTidewell;
using tw::test::TempDir;
using tw::test::ToolRun;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> splitOnNul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

std::int64_t allocated(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_blocks) * 512 : -1;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every file's content under `dir` (names relative to it).
std::map<std::string, std::string> filesUnder(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string().substr(dir.size() + 1)] = contentOf(entry.path());
  }
  return files;
}

std::set<std::string> contents(const std::map<std::string, std::string>& files) {
  std::set<std::string> all;
  for (const auto& [name, content] : files) all.insert(content);
  return all;
}

void setModified(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class SampleImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string script = TW_SAMPLE_VOLUME_SCRIPT;
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + std::string(TW_SAMPLE_VOLUME_PATH) + "' 1 2>/dev/null").c_str()), 0);
  }
  const std::string similar = std::string(TW_SAMPLE_VOLUME_PATH) + "/Users/alex/Pictures/Similar";
};

}  // namespace

// The hash cache: private, in $XDG_CACHE_HOME/tidewell, and the same output with it,
// without it, or with --no-cache; images too.
TEST_F(SampleImages, TheCacheChangesNothingButTheTimeItTakes) {
  TempDir tmp, cache;
  tmp.makeDir("d");
  for (const auto& entry : fs::directory_iterator(similar)) fs::copy_file(entry.path(), tmp / ("d/" + entry.path().filename().string()));
  fs::copy_file(similar + "/IMG_1001.png", tmp / "d/copy.png");
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_CACHE_HOME", cache.path()}};
  ToolRun without = runTidewell({"dupes", "--json", "--no-cache", tmp / "d"}, {.environment = env});
  ASSERT_EQ(without.exitCode, 0) << without.err;
  EXPECT_FALSE(fs::exists(cache / "tidewell"));
  for (int run = 0; run < 2; ++run) {
    ToolRun with = runTidewell({"dupes", "--json", tmp / "d"}, {.environment = env});
    ASSERT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.out, without.out) << "run " << run;
  }
  struct stat info {};
  ASSERT_EQ(::stat((cache / "tidewell/hashes.sqlite").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A script deleting all but the first of every group in a -0 stream must only ever
// meet copies: similar images are another kind of group, in their own stream.
TEST_F(SampleImages, Print0HoldsCopiesOnlyUnlessSimilarImagesAloneAreAsked) {
  TempDir tmp;
  tmp.makeDir("d");
  for (const char* name : {"IMG_1000.png", "IMG_1000 (edited).png", "IMG_1000 small.png"}) {
    fs::copy_file(similar + "/" + name, tmp / (std::string("d/") + name), fs::copy_options::none);
  }
  fs::copy_file(similar + "/IMG_1001.png", tmp / "d/copy-a.png");
  fs::copy_file(similar + "/IMG_1001.png", tmp / "d/copy-b.png");

  ToolRun copies = runTidewell({"dupes", "-0", tmp / "d"});
  ASSERT_EQ(copies.exitCode, 0) << copies.err;
  auto parts = splitOnNul(copies.out);
  ASSERT_EQ(parts.size(), 3u) << "one group of two, then its end";
  EXPECT_EQ(std::set<std::string>(parts.begin(), parts.begin() + 2),
            (std::set<std::string>{tmp / "d/copy-a.png", tmp / "d/copy-b.png"}));
  EXPECT_EQ(parts[2], "");

  ToolRun alike = runTidewell({"dupes", "--similar", "-0", tmp / "d"});
  ASSERT_EQ(alike.exitCode, 0) << alike.err;
  for (const auto& path : splitOnNul(alike.out)) EXPECT_FALSE(contains(path, "copy-")) << path;
  EXPECT_TRUE(contains(alike.out, "IMG_1000 small.png"));
}

// Figures of disk space: another name of the same data frees nothing, for a
// folder group as for a file group; each member carries its own type.
TEST(DupesCommand, ReclaimableIsDiskSpaceEachInodeOnce) {
  TempDir tmp;
  tmp.writeFile("d/L/big", std::string(100000, 'b'));
  tmp.makeDir("d/R");
  ASSERT_EQ(::link((tmp / "d/L/big").c_str(), (tmp / "d/R/big").c_str()), 0);
  tmp.writeFile("d/sparse-a", "data, then a hole");
  tmp.writeFile("d/sparse-b", "data, then a hole");
  ASSERT_EQ(::truncate((tmp / "d/sparse-a").c_str(), 50'000'000), 0);
  ASSERT_EQ(::truncate((tmp / "d/sparse-b").c_str(), 50'000'000), 0);
  ToolRun run = runTidewell({"dupes", "--json", "--only-duplicates", tmp / "d"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto out = nlohmann::json::parse(run.out);
  std::map<std::string, nlohmann::json> byType;
  for (const auto& group : out["duplicates"]) byType[group["type"]] = group;
  ASSERT_EQ(byType.size(), 2u) << run.out;
  // The folders hold one file under two names: removing either frees its folder only.
  EXPECT_EQ(byType["folder"]["size"], 100000);
  EXPECT_EQ(byType["folder"]["reclaimable"], allocated(tmp / "d/R"));
  // Sparse files: their length is shown, the blocks they take are freed.
  EXPECT_EQ(byType["file"]["size"], 50'000'000);
  EXPECT_EQ(byType["file"]["reclaimable"], allocated(tmp / "d/sparse-b"));
  EXPECT_EQ(out["reclaimable"], allocated(tmp / "d/R") + allocated(tmp / "d/sparse-b"));
}

TEST(DuplicateGroups, EachMemberHasItsOwnType) {
  TempDir tmp;
  tmp.writeFile("file", "content");
  ASSERT_EQ(::symlink("target", (tmp / "link").c_str()), 0);
  tw::DuplicateGroups groups{{tw::Duplicate::file(tw::File(tw::URL::fileURL(tmp / "link"), 6)),
                              tw::Duplicate::file(tw::File(tw::URL::fileURL(tmp / "file"), 6))}};
  auto listed = tw::cli::rankDuplicateGroups(groups, true);
  ASSERT_EQ(listed.size(), 1u);
  std::map<std::string, std::string> types;
  for (const auto& item : listed[0].items) types[item.path] = item.type;
  EXPECT_EQ(types, (std::map<std::string, std::string>{{tmp / "file", "file"}, {tmp / "link", "link"}}));
}

// With --root, the folders given are read inside the volume, also through a link
// whose target is absolute: never the host's folder of that name.
TEST(DupesCommand, ALinkWithAnAbsoluteTargetIsReadInsideTheVolume) {
  TempDir tmp;
  const std::string hostFolder = tmp / "pictures";  // exists on the host too
  tmp.writeFile("pictures/host-a", "host bytes");
  tmp.writeFile("pictures/host-b", "host bytes");
  tmp.writeFile("vol" + hostFolder + "/vol-a", "volume bytes");
  tmp.writeFile("vol" + hostFolder + "/vol-b", "volume bytes");
  tmp.makeDir("vol/Users/alex");
  ASSERT_EQ(::symlink(hostFolder.c_str(), (tmp / "vol/Users/alex/Pictures").c_str()), 0);
  ToolRun run = runTidewell({"dupes", "--root", tmp / "vol", "-0", "/Users/alex/Pictures"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "/vol-a")) << run.out;
  EXPECT_FALSE(contains(run.out, "host-")) << run.out;
}

// --clean keeps the member its rule names and removes every other copy; the
// folder given first wins unless --keep says otherwise.
TEST(DupesCommand, CleanKeepsTheMemberItsRuleNames) {
  struct Case {
    std::vector<std::string> args;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {{}, "second/a"},  // the folder given first is "second"
      {{"--keep", "first"}, "second/a"},
      {{"--keep", "newest"}, "first/a"},
      {{"--keep", "oldest"}, "third/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir tmp;
    for (const char* name : {"first/a", "second/a", "third/a"}) tmp.writeFile(name, "the same bytes");
    // Each folder holds something of its own: the copies are the files, not the folders.
    for (const char* name : {"first/own", "second/own", "third/own"}) tmp.writeFile(name, name);
    setModified(tmp / "first/a", 3000);
    setModified(tmp / "second/a", 2000);
    setModified(tmp / "third/a", 1000);
    std::vector<std::string> args{"dupes", "--clean", "--delete", "--yes", tmp / "second", tmp / "first", tmp / "third"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = runTidewell(args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* name : {"first/a", "second/a", "third/a"}) {
      EXPECT_EQ(fs::exists(tmp / name), name == c.kept) << name;
    }
  }
}

// Whatever is kept, a copy of everything stays: copies in folders that are copies
// themselves, beside copies elsewhere, and hard links.
TEST(DupesCommand, CleanAlwaysLeavesACopyOfEverything) {
  for (const char* rule : {"first", "newest", "oldest"}) {
    SCOPED_TRACE(rule);
    TempDir tmp;
    for (const char* name : {"d/A/x", "d/B/x", "d/C/x", "d/P/A/x", "d/Q/A/x"}) tmp.writeFile(name, "the one content");
    tmp.writeFile("d/C/own", "only C holds this");
    tmp.writeFile("d/P/other", "P and Q hold this");
    tmp.writeFile("d/Q/other", "P and Q hold this");
    ASSERT_EQ(::link((tmp / "d/C/own").c_str(), (tmp / "d/own-again").c_str()), 0);
    setModified(tmp / "d/C/x", 5000);
    setModified(tmp / "d/B", 9000);
    const auto before = filesUnder(tmp / "d");
    ToolRun run = runTidewell({"dupes", "--clean", "--delete", "--yes", "--keep", rule, tmp / "d"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto after = filesUnder(tmp / "d");
    EXPECT_EQ(contents(after), contents(before));
    EXPECT_LT(after.size(), before.size()) << "something was removed";
  }
}

// The copies alone, for xargs -0: exactly what --clean removes, nothing between.
TEST(DupesCommand, OnlyCopiesListsWhatCleanRemoves) {
  TempDir tmp;
  for (const char* name : {"d/A/x", "d/B/x", "d/C/x"}) tmp.writeFile(name, "twin");
  for (const char* name : {"d/m1", "d/m2", "d/m3"}) tmp.writeFile(name, "pair");
  tmp.writeFile("d/C/own", "own");
  ToolRun listed = runTidewell({"dupes", "-0", "--only-copies", tmp / "d"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  auto copies = splitOnNul(listed.out);
  for (const auto& path : copies) EXPECT_FALSE(path.empty()) << "no empty separators";
  ToolRun dry = runTidewell({"dupes", "--clean", "--dry-run", "--json", tmp / "d"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  const auto plan = nlohmann::json::parse(dry.out);
  std::set<std::string> planned;
  for (const auto& item : plan["removal"]["items"]) planned.insert(item["path"]);
  EXPECT_EQ(std::set<std::string>(copies.begin(), copies.end()), planned);
  EXPECT_EQ(copies.size(), 4u);  // B (for A), C/x, two of m1..m3
  EXPECT_TRUE(fs::exists(tmp / "d/B/x")) << "a dry run removes nothing";
}

TEST(DupesCommand, CleanAsksTrashesByDefaultAndRefusesWhatDoesNotGo) {
  TempDir tmp;
  tmp.writeFile("d/a", "twin");
  tmp.writeFile("d/b", "twin");
  // Not on a terminal and without --yes: nothing goes.
  ToolRun refused = runTidewell({"dupes", "--clean", tmp / "d"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(contains(refused.err, "--yes")) << refused.err;
  EXPECT_TRUE(fs::exists(tmp / "d/a") && fs::exists(tmp / "d/b"));
  // Options that only make sense with --clean, and similar images, are refused.
  EXPECT_EQ(runTidewell({"dupes", "--delete", tmp / "d"}).exitCode, 2);
  EXPECT_EQ(runTidewell({"dupes", "--similar", "--clean", tmp / "d"}).exitCode, 2);
  EXPECT_EQ(runTidewell({"dupes", "--keep", "largest", tmp / "d"}).exitCode, 2);

  tmp.makeDir("home");
  tmp.makeDir("data");
  ToolRun trashed = runTidewell({"dupes", "--clean", "--yes", tmp / "d"},
                                {.environment = {{"HOME", tmp / "home"}, {"XDG_DATA_HOME", tmp / "data"}}});
  EXPECT_EQ(trashed.exitCode, 0) << trashed.out << trashed.err;
  EXPECT_TRUE(fs::exists(tmp / "d/a") != fs::exists(tmp / "d/b"));
  std::size_t inTrash = 0;
  for (const auto& entry : fs::directory_iterator(tmp / "data/Trash/files")) inTrash += entry.is_regular_file();
  EXPECT_EQ(inTrash, 1u);
}

// Just before removing, each copy and the member kept in its stead must still be
// what the search compared; otherwise the copy stays.
TEST(DuplicateGroups, CopiesAreCheckedAgainThePlanBeforeRemoval) {
  TempDir tmp;
  for (const char* name : {"d/a1", "d/a2", "d/b1", "d/b2", "d/c1", "d/c2"}) tmp.writeFile(name, std::string(name).substr(2, 1) + " bytes");
  tw::cli::ProgressLine progress;
  auto found = tw::cli::findDuplicates({{tw::URL::fileURL(tmp / "d")}, {}, {}, false, 1, true}, progress, "test");
  auto plan = tw::cli::planDuplicates(found.duplicates, tw::cli::KeepRule::first, {});
  auto copies = tw::cli::plannedCopies(plan);
  ASSERT_EQ(copies.size(), 3u);
  std::map<std::string, std::string> keptOf;
  for (const auto& c : copies) keptOf[c.copy->item.path] = c.kept->item.path;
  // Change: a's copy is rewritten (same length), b's kept member is touched, c stays.
  std::string aCopy, bCopy, cCopy;
  for (const auto& [copy, kept] : keptOf) {
    const std::string name = fs::path(copy).filename();
    if (name[0] == 'a') aCopy = copy;
    if (name[0] == 'b') bCopy = copy;
    if (name[0] == 'c') cCopy = copy;
  }
  ASSERT_FALSE(aCopy.empty() || bCopy.empty() || cCopy.empty());
  std::ofstream(aCopy, std::ios::binary) << "A bytes";
  setModified(keptOf[bCopy], 1234);
  auto reasons = tw::cli::reasonsToKeep(copies);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string& path = copies[i].copy->item.path;
    if (path == aCopy) EXPECT_EQ(reasons[i], "changed since it was compared");
    else if (path == bCopy) EXPECT_TRUE(contains(reasons[i], "the copy to keep changed")) << reasons[i];
    else EXPECT_EQ(reasons[i], "") << path;
  }
}
