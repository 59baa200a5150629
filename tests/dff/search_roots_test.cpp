#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "dff/search_roots.h"
#include "tests/support/temp_dir.h"

namespace dff {
namespace {

using tw::test::TempDir;

// Runs the working folder into `dir` for the life of the object.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& dir) {
    char* old = ::getcwd(nullptr, 0);
    _old = old ? old : "/";
    std::free(old);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~WorkingFolder() { (void)::chdir(_old.c_str()); }

 private:
  std::string _old;
};

// The groups as lists of paths, each group sorted, members kept even if repeated.
std::vector<std::vector<std::string>> findGroups(const std::vector<std::string>& roots,
                                                 const std::vector<std::string>& excluded = {}) {
  DuplicateFileFinder finder(nullptr, nullptr);
  for (const auto& root : roots) finder.roots.emplace_back(root);
  for (const auto& path : excluded) finder.excludePaths.emplace_back(path);
  finder.minFileSize = 1;
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  std::vector<std::vector<std::string>> groups;
  for (const auto& group : duplicates) {
    groups.emplace_back();
    for (const File* item : group) groups.back().push_back(item->path.str());
    std::sort(groups.back().begin(), groups.back().end());
  }
  std::sort(groups.begin(), groups.end());
  finder.releaseFiles();
  return groups;
}

TEST(SearchRoots, NormalisedPaths) {
  TempDir dir;
  dir.makeDir("real/sub");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  const std::string base = normalizedPath(Path(dir.path())).str();
  WorkingFolder here(dir.path());
  struct Case {
    std::string given, expected;
  };
  const std::vector<Case> cases = {
      {".", base},
      {"real/./sub/", base + "/real/sub"},
      {"real//sub/../sub", base + "/real/sub"},
      {"link/sub", base + "/real/sub"},          // links along the path resolved
      {base + "/link", base + "/real"},
      {"/no//such/./dir/../x", "/no/such/x"},     // missing: the text alone is cleaned
      {"missing/\xff\xfe/..//n\xe9", base + "/missing/n\xe9"},  // bytes kept as they are
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedPath(Path(c.given)).str(), c.expected) << c.given;

  EXPECT_TRUE(isSameOrInside(Path("/a/b"), Path("/a")));
  EXPECT_TRUE(isSameOrInside(Path("/a"), Path("/a")));
  EXPECT_TRUE(isSameOrInside(Path("/a"), Path("/")));
  EXPECT_FALSE(isSameOrInside(Path("/ab"), Path("/a")));
  EXPECT_FALSE(isSameOrInside(Path("/a"), Path("/a/b")));

  auto roots = searchRoots({Path("real/sub"), Path("."), Path("link"), Path(base), Path("/elsewhere")});
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].str(), base);
  EXPECT_EQ(roots[1].str(), "/elsewhere");
}

// A prepared volume stands in for "/": links along a path inside it are read
// inside it, even when their targets are absolute, and ".." stops at its top.
TEST(SearchRoots, PathsInsideAVolumeResolveInsideIt) {
  TempDir dir;
  const std::string volume = normalizedPath(Path(dir / "vol")).str();
  dir.makeDir("vol/Users/alex/Real/sub");
  dir.makeDir("vol/Other");
  ASSERT_EQ(::symlink("/Users/alex/Real", (dir / "vol/Users/alex/Pics").c_str()), 0);
  ASSERT_EQ(::symlink("Real/sub", (dir / "vol/Users/alex/Near").c_str()), 0);
  ASSERT_EQ(::symlink("/../../../Other", (dir / "vol/Users/alex/Up").c_str()), 0);
  ASSERT_EQ(::symlink("Loop", (dir / "vol/Loop").c_str()), 0);
  struct Case {
    std::string given, expected;
  };
  const std::vector<Case> cases = {
      {volume + "/Users/alex/Pics/sub", volume + "/Users/alex/Real/sub"},  // absolute target: in the volume
      {volume + "/Users/alex/Near", volume + "/Users/alex/Real/sub"},
      {volume + "/Users/alex/Up", volume + "/Other"},                      // ".." stops at the top
      {volume + "/Users/alex/Pics/../Near", volume + "/Users/alex/Real/sub"},  // ".." after a link: its target's parent
      {volume + "/Users/alex/Pics/missing/x", volume + "/Users/alex/Real/missing/x"},
      {volume + "/Loop/x", volume + "/Loop/x"},                            // a loop: the text alone
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedPath(Path(c.given), Path(volume)).str(), c.expected) << c.given;

  dir.writeFile("vol/Users/alex/Real/sub/a", "twin");
  dir.writeFile("vol/Users/alex/Real/sub/b", "twin");
  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(volume + "/Users/alex/Pics")};
  finder.volumeRoot = Path(volume);
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  ASSERT_EQ(duplicates.size(), 1u);
  EXPECT_EQ(duplicates[0][0]->path.str().rfind(volume + "/Users/alex/Real/sub/", 0), 0u);
  finder.releaseFiles();
}

// A file reached through two roots (nested, repeated, relative or through a
// link) is one file: never listed as its own duplicate.
TEST(SearchRoots, OverlappingRootsListEveryFileOnce) {
  TempDir dir;
  dir.writeFile("a/x.bin", "same bytes");
  dir.writeFile("sub/y.bin", "same bytes");
  dir.writeFile("sub/deeper/z.bin", "other bytes");
  dir.writeFile("elsewhere/z.bin", "other bytes");
  ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "sublink").c_str()), 0);
  const std::string base = normalizedPath(Path(dir.path())).str();
  const std::vector<std::vector<std::string>> expected = {
      {base + "/a/x.bin", base + "/sub/y.bin"},
      {base + "/elsewhere", base + "/sub/deeper"},  // equal folders cover their files
  };
  EXPECT_EQ(findGroups({dir.path(), dir / "sub"}), expected);
  EXPECT_EQ(findGroups({dir / "sub", dir.path(), dir.path() + "/"}), expected);
  EXPECT_EQ(findGroups({dir.path(), dir / "sublink", dir / "sub/deeper"}), expected);
  WorkingFolder here(dir.path());
  EXPECT_EQ(findGroups({".", "./sub", "sub/../sub", "a//"}), expected);
  // Two roots that are the same folder only through a link: walked once.
  EXPECT_EQ(findGroups({base + "/sub", base + "/sublink"}).size(), 0u);
}

TEST(SearchRoots, ExclusionsCompareNormalisedPaths) {
  TempDir dir;
  dir.writeFile("keep/x", "twin");
  dir.writeFile("keep/y", "twin");
  dir.writeFile("sub/z", "twin");
  dir.writeFile("keep/p", "pair");
  dir.writeFile("sub/q", "pair");
  WorkingFolder here(dir.path());
  const std::string base = normalizedPath(Path(dir.path())).str();
  const std::vector<std::vector<std::string>> withoutSub = {{base + "/keep/x", base + "/keep/y"}};
  for (const std::string& excluded : std::vector<std::string>{"sub", "./sub", "sub/", base + "/./sub", base + "/keep/../sub"}) {
    EXPECT_EQ(findGroups({"."}, {excluded}), withoutSub) << excluded;
  }
  EXPECT_EQ(findGroups({"."}, {"su"}).size(), 2u);  // no prefix matching
}

// One engine, searches from two threads at once: each must run alone and get
// its own complete result.
TEST(SearchRoots, ConcurrentSearchesOnOneEngineRunOneAfterTheOther) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) {
    dir.writeFile("d" + std::to_string(i % 10) + "/f" + std::to_string(i), std::string(2000 + i % 20, 'k'));
  }
  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir.path())};
  Groups first, second, unused1, unused2;
  std::thread other([&] { finder.find(first, unused1, true); });
  finder.find(second, unused2, true);
  other.join();
  EXPECT_EQ(first.size(), 20u);
  EXPECT_EQ(second.size(), 20u);
  for (const auto& group : first) EXPECT_EQ(group.size(), 10u);
  for (const auto& group : second) EXPECT_EQ(group.size(), 10u);
  finder.releaseFiles();
}

TEST(SearchRoots, StopCountsOnlyForSearchesAskedForBeforeIt) {
  TempDir dir;
  dir.writeFile("a", "twin");
  dir.writeFile("b", "twin");
  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir.path())};
  auto asked = finder.stopTicket();
  finder.stop();
  Groups duplicates, similar;
  finder.find(duplicates, similar, true, asked);  // asked for before the stop: ends at once
  EXPECT_TRUE(duplicates.empty());
  finder.find(duplicates, similar, true);  // asked for after it: runs
  EXPECT_EQ(duplicates.size(), 1u);
  finder.releaseFiles();
}

}  // namespace
}  // namespace dff
