// What a duplicate group promises a person who keeps one member and removes the
// rest: its members are separate files (or folders) with the same bytes under the
// same names, and whichever member of each group is kept, a copy of everything
// stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "dff/tree_stamp.h"
#include "tests/support/temp_dir.h"

namespace dff {
namespace {

using tw::test::TempDir;
namespace fs = std::filesystem;
using PathGroups = std::set<std::set<std::string>>;

PathGroups relative(const Groups& groups, const std::string& base) {
  PathGroups result;
  for (const auto& group : groups) {
    std::set<std::string> names;
    for (const File* item : group) names.insert(item->path.str().substr(base.size() + 1));
    result.insert(names);
  }
  return result;
}

PathGroups search(const std::vector<std::string>& roots, const std::string& base,
                  const std::function<void(DuplicateFileFinder&)>& configure = {}) {
  DuplicateFileFinder finder(nullptr, nullptr);
  for (const auto& root : roots) finder.roots.emplace_back(root);
  finder.minFileSize = 1;
  if (configure) configure(finder);
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  PathGroups result = relative(duplicates, base);
  finder.releaseFiles();
  return result;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Tries every way of keeping one member per group and removing the others (a
// removed folder takes everything inside it): each content that was under `base`
// must still be in some file.
void expectEveryChoiceLeavesACopy(const PathGroups& groups, const std::string& base) {
  std::map<std::string, std::string> files;  // relative path -> content
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (entry.is_regular_file()) files[entry.path().string().substr(base.size() + 1)] = contentOf(entry.path());
  }
  std::set<std::string> contents;
  for (const auto& [path, content] : files) contents.insert(content);
  std::vector<std::vector<std::string>> members;
  for (const auto& group : groups) members.emplace_back(group.begin(), group.end());
  std::vector<std::size_t> kept(members.size(), 0);
  for (;;) {
    std::vector<std::string> removed;
    for (std::size_t g = 0; g < members.size(); ++g) {
      for (std::size_t m = 0; m < members[g].size(); ++m) {
        if (m != kept[g]) removed.push_back(members[g][m]);
      }
    }
    std::set<std::string> left;
    for (const auto& [path, content] : files) {
      bool gone = false;
      for (const auto& r : removed) gone |= path == r || path.rfind(r + "/", 0) == 0;
      if (!gone) left.insert(content);
    }
    std::string choice;
    for (std::size_t g = 0; g < members.size(); ++g) choice += members[g][kept[g]] + " ";
    EXPECT_EQ(left, contents) << "keeping " << choice;
    std::size_t g = 0;
    while (g < kept.size() && ++kept[g] == members[g].size()) kept[g++] = 0;
    if (g == kept.size()) break;
  }
}

TEST(GroupSafety, HardLinksAreOneFileNeverItsOwnCopy) {
  TempDir dir;
  dir.writeFile("a", "twelve bytes");
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "a-again").c_str()), 0);
  dir.writeFile("b", "other twelve");
  dir.makeDir("sub");
  ASSERT_EQ(::link((dir / "b").c_str(), (dir / "sub/b-again").c_str()), 0);
  dir.writeFile("c", "other twelve");
  PathGroups groups = search({dir.path()}, dir.path());
  // a and its second name are one file; b, its second name and c are two files.
  ASSERT_EQ(groups.size(), 1u);
  const auto& group = *groups.begin();
  EXPECT_EQ(group.size(), 2u);
  EXPECT_EQ(group.count("c"), 1u);
  EXPECT_TRUE(group.count("b") || group.count("sub/b-again"));
}

// A file bind-mounted onto another name is the same file on the same device: one
// member. Runs in a mount namespace of its own, so nothing stays mounted.
TEST(GroupSafety, ABindMountedFileIsNotACopyOfItself) {
  TempDir dir;
  dir.writeFile("data/kept", std::string(12000, 'k'));
  dir.writeFile("data/mounted", std::string(12000, 'm'));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((dir / "data/kept").c_str(), (dir / "data/mounted").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    DuplicateFileFinder finder(nullptr, nullptr);
    finder.roots = {Path(dir / "data")};
    Groups duplicates, similar;
    finder.find(duplicates, similar, true);
    ::_exit(duplicates.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the mounted name was grouped with the file it shows";
}

// A copy outside two duplicated folders: its group lists one member for both
// folders, so keeping any member of either group leaves a copy.
TEST(GroupSafety, PartlyCoveredGroupsLeaveACopyWhateverIsKept) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // all with the same content, beside one own file in C
    PathGroups expectedOneOf[2];
  };
  const std::vector<Case> cases = {
      {"beside two duplicated folders",
       {"A/x", "B/x", "C/x"},
       {{{"C/x", "A/x"}, {"A", "B"}}, {{"C/x", "B/x"}, {"A", "B"}}}},
      {"beside duplicated folders nested in duplicated folders",
       {"P/A/x", "Q/A/x", "C/x"},
       {{{"C/x", "P/A/x"}, {"P", "Q"}}, {{"C/x", "Q/A/x"}, {"P", "Q"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& file : c.files) dir.writeFile(file, "the one content");
    dir.writeFile("C/own", "something only C holds");
    PathGroups groups = search({dir.path()}, dir.path());
    EXPECT_TRUE(groups == c.expectedOneOf[0] || groups == c.expectedOneOf[1]) << ::testing::PrintToString(groups);
    expectEveryChoiceLeavesACopy(groups, dir.path());
  }
}

// Folders are equal only with the same names: a folder group whose members differ
// by names would change what is under which name when one is removed.
TEST(GroupSafety, FolderGroupsCompareNames) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> make;  // fills L and R
  };
  auto link = [](const TempDir& dir, const char* target, const std::string& at) {
    ASSERT_EQ(::symlink(target, (dir / at).c_str()), 0);
  };
  const std::vector<Case> differing = {
      {"files with swapped names",
       [](const TempDir& d) {
         d.writeFile("L/a", "one"), d.writeFile("L/b", "two");
         d.writeFile("R/a", "two"), d.writeFile("R/b", "one");
       }},
      {"a renamed file", [](const TempDir& d) { d.writeFile("L/a", "same"), d.writeFile("R/b", "same"); }},
      {"a renamed link",
       [&](const TempDir& d) {
         d.writeFile("L/f", "data"), d.writeFile("R/f", "data");
         link(d, "target", "L/l"), link(d, "target", "R/m");
       }},
      {"a renamed empty folder",
       [](const TempDir& d) {
         d.writeFile("L/f", "data"), d.writeFile("R/f", "data");
         d.makeDir("L/e"), d.makeDir("R/g");
       }},
      {"a name that is not UTF-8", [](const TempDir& d) { d.writeFile("L/one\xff.txt", "x"), d.writeFile("R/one.txt", "x"); }},
      {"a nested empty folder",
       [](const TempDir& d) {
         d.writeFile("L/f", "data"), d.writeFile("R/f", "data");
         d.makeDir("L/e"), d.makeDir("R/e/inner");
       }},
  };
  for (const auto& c : differing) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    for (const auto& group : search({dir.path()}, dir.path())) {
      EXPECT_FALSE(group.count("L") || group.count("R")) << ::testing::PrintToString(group);
    }
  }
  TempDir same;
  same.writeFile("L/a", "one"), same.writeFile("L/b", "two"), same.makeDir("L/e/inner");
  same.writeFile("R/a", "one"), same.writeFile("R/b", "two"), same.makeDir("R/e/inner");
  EXPECT_EQ(search({same.path()}, same.path()), (PathGroups{{"L", "R"}}));
}

TEST(GroupSafety, AnExcludedRootIsNotSearched) {
  TempDir dir;
  dir.writeFile("a/x", "twin");
  dir.writeFile("b/y", "twin");
  dir.writeFile("b/z", "twin");
  EXPECT_EQ(search({dir / "a", dir / "b"}, dir.path(), [&](DuplicateFileFinder& f) { f.excludePaths = {Path(dir / "b")}; }),
            PathGroups{});
}

// What a group promises holds only until something changes: each member carries
// its stamps, and any change to it (or anything inside it) since is seen.
TEST(GroupSafety, MembersCanBeCheckedAgainstTheDiskLater) {
  TempDir dir;
  for (const char* folder : {"X", "Y", "Z"}) {
    dir.writeFile(std::string(folder) + "/f", "folder content");
    dir.writeFile(std::string(folder) + "/deep/g", "deeper content");
  }
  for (const char* name : {"a", "b", "c"}) dir.writeFile(name, "file content");
  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir.path())};
  finder.minFileSize = 1;
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  std::map<std::string, ItemCheck> checks;
  for (const auto& group : duplicates) {
    for (const File* item : group) checks[item->path.str().substr(dir.path().size() + 1)] = ItemCheck::of(*item);
  }
  finder.releaseFiles();
  ASSERT_EQ(checks.size(), 6u);
  for (const auto& [name, check] : checks) EXPECT_TRUE(stillAsFound(Path(dir / name), check)) << name;
  EXPECT_EQ(checks["X"].kind, ItemCheck::Kind::folder);
  EXPECT_EQ(checks["a"].kind, ItemCheck::Kind::file);

  fs::rename(dir / "b", dir / "b-old");
  dir.writeFile("b", "file content");  // the same bytes, another file
  std::ofstream(dir / "c", std::ios::app) << "";
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "c").c_str(), nullptr, 0), 0);  // touched
  fs::rename(dir / "Y/deep/g", dir / "Y/deep/h");
  std::ofstream(dir / "Z/deep/g", std::ios::binary) << "DEEPER content";  // same length, new bytes
  for (const char* changed : {"b", "c", "Y", "Z"}) EXPECT_FALSE(stillAsFound(Path(dir / changed), checks[changed])) << changed;
  EXPECT_TRUE(stillAsFound(Path(dir / "a"), checks["a"]));
  EXPECT_TRUE(stillAsFound(Path(dir / "X"), checks["X"]));
  EXPECT_FALSE(stillAsFound(Path(dir / "a"), checks["X"]));  // not a folder
}

}  // namespace
}  // namespace dff
