// The duplicate search while the file system changes under it, and stopped at every
// progress report. What must hold: find() returns, no path is in the groups twice,
// and a file that vanished or changed before it was read is not grouped as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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
