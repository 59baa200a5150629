// The duplicate search while the file system changes under it, and stopped at every
// progress report. What must hold: find() returns, no path is in the groups twice,
// and a file that vanished or changed before it was read is not grouped as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "dff/file_reader.h"
#include "tests/support/temp_dir.h"

namespace dff {
namespace {

using tw::test::TempDir;
namespace fs = std::filesystem;

void makeTree(const TempDir& dir) {
  for (const char* name : {"a1", "a2", "a3", "sub/a4"}) dir.writeFile(name, std::string(5000, 'a'));
  for (const char* name : {"b1", "b2"}) dir.writeFile(name, std::string(7000, 'b'));
  for (const char* name : {"c1", "c2"}) dir.writeFile(name, std::string(9000, 'c'));
  for (const char* folder : {"d1", "d2"}) {
    dir.writeFile(std::string(folder) + "/x", "same content x");
    dir.writeFile(std::string(folder) + "/y", "same content y");
  }
  for (const char* package : {"One.app", "Two.app"}) dir.writeFile(std::string(package) + "/Contents/bin", "binary");
}

// Every path of every group; fails on a path seen twice.
std::set<std::string> groupedPaths(const Groups& groups) {
  std::set<std::string> paths;
  for (const auto& group : groups) {
    for (const File* item : group) EXPECT_TRUE(paths.insert(item->path.str()).second) << "twice: " << item->path.str();
  }
  return paths;
}

}  // namespace

TEST(DuplicateFaults, StopAtEveryProgressReportReturnsWithoutRepeatedPaths) {
  TempDir dir;
  makeTree(dir);
  int total = 0;
  {
    DuplicateFileFinder finder([&](double) { ++total; }, nullptr);
    finder.setHashThreads(1);
    finder.roots = {Path(dir.path())};
    Groups duplicates, similar;
    finder.find(duplicates, similar, true);
    EXPECT_FALSE(duplicates.empty());
    finder.releaseFiles();
  }
  ASSERT_GE(total, 4);
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("stop at report " + std::to_string(k));
    for (unsigned threads : {1u, 4u}) {
      int reports = 0;
      DuplicateFileFinder* self = nullptr;
      DuplicateFileFinder finder(
          [&](double) {
            if (++reports == k) self->stop();
          },
          nullptr);
      self = &finder;
      finder.setHashThreads(threads);
      finder.roots = {Path(dir.path())};
      Groups duplicates, similar;
      finder.find(duplicates, similar, false);
      EXPECT_TRUE(finder.stopped());
      groupedPaths(duplicates);
      groupedPaths(similar);
      finder.releaseFiles();
    }
  }
}

TEST(DuplicateFaults, FilesThatVanishOrChangeAfterTheWalkAreNotGroupedAsTheyWere) {
  TempDir dir;
  makeTree(dir);
  bool struck = false;
  DuplicateFileFinder finder(
      [&](double position) {
        // 0.3: the walk is over and no content has been read yet.
        if (struck || position != 0.3) return;
        struck = true;
        fs::remove(dir / "a2");
        fs::remove(dir / "b2");
        fs::create_symlink(dir / "b1", dir / "b2");
        fs::resize_file(dir / "c2", 10);
        fs::remove_all(dir / "d2");
        std::ofstream(dir / "d2") << "a folder no more";
        if (geteuid() != 0) fs::permissions(dir / "sub/a4", fs::perms::none);
      },
      nullptr);
  finder.setHashThreads(1);
  finder.roots = {Path(dir.path())};
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  ASSERT_TRUE(struck);
  const auto paths = groupedPaths(duplicates);
  for (const char* gone : {"a2", "b1", "b2", "c1", "c2", "d2", "d2/x"}) {
    EXPECT_EQ(paths.count(dir / gone), 0u) << gone << " is grouped";
  }
  EXPECT_EQ(paths.count(dir / "a1"), 1u);  // a1 and a3 still match
  finder.releaseFiles();
  fs::permissions(dir / "sub/a4", fs::perms::owner_all);
}

// A file changed while it is read: after the first pass of a group of three
// files of equal length (two equal, one not), the file `a` is changed; the kept
// descriptor still reads the old bytes, which equal b's. `a` must leave the group
// whatever the change, or a person keeping b and removing a (or the reverse)
// loses data or keeps the wrong bytes.
TEST(DuplicateFaults, AFileChangedWhileItIsReadLeavesItsGroup) {
  const std::size_t size = 4096 * 3;  // a first pass of 4 KiB, then the rest
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> change;
  };
  const std::vector<Case> cases = {
      {"swapped for a link to its twin",
       [](const TempDir& d) {
         fs::remove(d / "a");
         fs::create_symlink(d / "b", d / "a");
       }},
      {"a byte rewritten in place, in the part already read",
       [](const TempDir& d) {
         std::fstream f(d / "a", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f.put('!');
       }},
      {"another file of the same length renamed over it", [](const TempDir& d) { fs::rename(d / "c", d / "a"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.writeFile("a", std::string(size, 'a'));
    dir.writeFile("b", std::string(size, 'a'));
    dir.writeFile("c", std::string(size - 1, 'a') + "c");
    bool changed = false;
    DuplicateFileFinder finder(
        [&](double position) {
          // The first report after 0.3: the first pass is read, files stay open.
          if (changed || position <= 0.3) return;
          changed = true;
          c.change(dir);
        },
        nullptr);
    finder.setHashThreads(1);
    finder.roots = {Path(dir.path())};
    Groups duplicates, similar;
    finder.find(duplicates, similar, true);
    ASSERT_TRUE(changed);
    EXPECT_EQ(groupedPaths(duplicates).count(dir / "a"), 0u);
    finder.releaseFiles();
  }
}

// A folder changed after it was walked, while the search goes on: a file added,
// renamed or written inside it after its content was read. The folder is no
// longer what was compared; keeping x and removing y would lose the change.
TEST(DuplicateFaults, AFolderChangedDuringTheSearchLeavesItsGroup) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> change;
  };
  const std::vector<Case> cases = {
      {"a file added", [](const TempDir& d) { d.writeFile("y/sub/new", "only here"); }},
      {"a file renamed", [](const TempDir& d) { fs::rename(d / "y/sub/f", d / "y/sub/g"); }},
      {"a file written after it was read",
       [](const TempDir& d) {
         std::fstream f(d / "y/sub/f", std::ios::in | std::ios::out | std::ios::binary);
         f.put('!');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* folder : {"x", "y"}) {
      dir.writeFile(std::string(folder) + "/sub/f", "same content");
      dir.writeFile(std::string(folder) + "/g0", "more content");
    }
    bool changed = false;
    DuplicateFileFinder finder(
        [&](double position) {
          // 0.5: every file is read; the folders are compared later.
          if (changed || position != 0.5) return;
          changed = true;
          c.change(dir);
        },
        nullptr);
    finder.roots = {Path(dir.path())};
    Groups duplicates, similar;
    finder.find(duplicates, similar, true);
    ASSERT_TRUE(changed);
    const auto paths = groupedPaths(duplicates);
    EXPECT_EQ(paths.count(dir / "y"), 0u);
    EXPECT_EQ(paths.count(dir / "y/sub"), 0u);
    finder.releaseFiles();
  }
}

}  // namespace dff

// A file that grows after it was listed: its last pass reads the listed length, but
// the file now holds more bytes, so it is nobody's copy. (A file that shrinks fails
// its read already.)
TEST(FileReaderFaults, AFileThatGrewWhileReadIsNotComplete) {
  tw::test::TempDir dir;
  const std::string path = dir.writeFile("f", std::string(8192, 'x'));
  dff::FileReader reader(dff::Path(path), 8192);
  std::uint8_t buffer[4096];
  reader.readChunk(buffer, sizeof buffer);
  EXPECT_FALSE(reader.endPass());
  ASSERT_EQ(::truncate(path.c_str(), 8193), 0);
  reader.readChunk(buffer, sizeof buffer);
  EXPECT_THROW(reader.endPass(), std::runtime_error);
}
