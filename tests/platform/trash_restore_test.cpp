// Putting back from the Trash: through the freedesktop records on the live system,
// by identity in the macOS-layout Trash of a prepared root; never over something that
// took the name, never into a folder that is not the one the item left, and never an
// item that only shares the record's path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/locations.h"
#include "platform/trash.h"
#include "platform/trash_restore.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using tw::platform::restoreFromTrash;
using tw::platform::trashedItemFor;
using tw::platform::trashInfoPath;
using tw::test::TempDir;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A freedesktop home Trash in a temporary data folder ($XDG_DATA_HOME).
class FreedesktopTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    _previous = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    trash = data.makeDir("Trash");
    data.makeDir("Trash/files");
    data.makeDir("Trash/info");
  }
  void TearDown() override {
    if (_previous) ::setenv("XDG_DATA_HOME", _previous->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  // Moves `path` into the Trash as `name` with a record of `recorded` as its Path.
  void trashAs(const std::string& path, const std::string& name, const std::string& recorded) {
    ASSERT_EQ(::rename(path.c_str(), (trash + "/files/" + name).c_str()), 0);
    data.writeFile("Trash/info/" + name + ".trashinfo",
                   "[Trash Info]\nPath=" + recorded + "\nDeletionDate=2024-05-01T10:00:00\n");
  }

  TempDir data;  // one file system with the items: /tmp
  TempDir items;
  std::string trash;

 private:
  std::optional<std::string> _previous;
};

TEST(TrashInfoRecord, PathIsReadPercentDecodedAndOnlyFromItsGroup) {
  struct Case {
    const char* record;
    std::optional<std::string> path;
  } cases[] = {
      {"[Trash Info]\nPath=/home/a/b%20c\nDeletionDate=2024-01-01T00:00:00\n", "/home/a/b c"},
      {"[Trash Info]\r\nPath=/x/%C3%A9t%E9\r\n", "/x/\xC3\xA9t\xE9"},
      {"[Trash Info]\nPath=relative/name\n", "relative/name"},
      {"Path=/no/group\n", std::nullopt},
      {"[Other]\nPath=/wrong/group\n[Trash Info]\nDeletionDate=x\n", std::nullopt},
      {"[Trash Info]\nPath=/bad/%2\n", std::nullopt},
      {"[Trash Info]\nPath=/bad/%zz\n", std::nullopt},
      {"[Trash Info]\nPath=/nul/%00\n", std::nullopt},
      {"[Trash Info]\nPath=/up/../etc\n", std::nullopt},
      {"[Trash Info]\nPath=/up/%2E%2E/etc\n", std::nullopt},
      {"[Trash Info]\nPath=\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trashInfoPath(c.record), c.path) << c.record;
}

TEST_F(FreedesktopTrash, AnItemGoesBackWhereItWasAndItsRecordGoes) {
  const std::string original = items.writeFile("docs/report 1.txt", "kept words");
  auto identity = trashedItemFor(original);
  ASSERT_TRUE(identity);
  trashAs(original, "report 1.txt", items.path() + "/docs/report%201.txt");
  ASSERT_FALSE(exists(original));

  std::string message;
  EXPECT_EQ(restoreFromTrash(*identity, &message), 0) << message;
  EXPECT_TRUE(exists(original));
  EXPECT_FALSE(exists(trash + "/files/report 1.txt"));
  EXPECT_FALSE(exists(trash + "/info/report 1.txt.trashinfo"));
  EXPECT_EQ(restoreFromTrash(*identity), ENOENT) << "it is no longer in the Trash";
}

TEST_F(FreedesktopTrash, TheRealTrashRoundTrips) {
  // Through GIO, as `rm --trash` and the page do it.
  const std::string original = items.writeFile("a/photo.jpg", 100);
  auto identity = trashedItemFor(original);
  ASSERT_TRUE(identity);
  std::string message;
  if (tw::platform::moveToTrash(original, &message) != 0) GTEST_SKIP() << "no Trash serves /tmp here: " << message;
  ASSERT_FALSE(exists(original));
  EXPECT_EQ(restoreFromTrash(*identity, &message), 0) << message;
  EXPECT_TRUE(exists(original));
}

TEST_F(FreedesktopTrash, NothingIsOverwrittenNorPutIntoAnotherFolder) {
  // Something took the name meanwhile: both stay as they are.
  const std::string taken = items.writeFile("one/name", "old");
  auto first = trashedItemFor(taken);
  trashAs(taken, "name", items.path() + "/one/name");
  items.writeFile("one/name", "new");
  EXPECT_EQ(restoreFromTrash(*first), EEXIST);
  EXPECT_TRUE(exists(trash + "/files/name"));

  // The folder was swapped for a link to another one: the item does not follow it.
  const std::string moved = items.writeFile("two/file", "x");
  auto second = trashedItemFor(moved);
  trashAs(moved, "file", items.path() + "/two/file");
  fs::rename(items / "two", items / "two-away");
  items.makeDir("elsewhere");
  fs::create_directory_symlink(items / "elsewhere", items / "two");
  EXPECT_EQ(restoreFromTrash(*second), ESTALE);
  EXPECT_FALSE(exists(items / "elsewhere/file"));
  EXPECT_TRUE(exists(trash + "/files/file"));
}

TEST_F(FreedesktopTrash, ARecordOfTheSamePathIsNotEnoughWithoutTheSameItem) {
  const std::string original = items.writeFile("c/file", "mine");
  auto identity = trashedItemFor(original);
  ASSERT_TRUE(identity);
  // It went elsewhere (still alive, so its inode is not given to the next file).
  ASSERT_EQ(::rename(original.c_str(), (items / "moved-away").c_str()), 0);
  // Another item, recorded under the same path.
  const std::string other = items.writeFile("other", "not mine");
  trashAs(other, "file", items.path() + "/c/file");
  EXPECT_EQ(restoreFromTrash(*identity), ENOENT);
  EXPECT_FALSE(exists(original));
  EXPECT_TRUE(exists(trash + "/files/file"));
}

TEST(MacLayoutTrash, AnItemIsFoundByWhatItIsAndGoesBack) {
  TempDir volume;
  const std::string home = volume.makeDir("Users/alex");
  tw::platform::Locations::setRoot(volume.path());
  tw::platform::Locations::setHome(home);
  const std::string original = volume.writeFile("Library/Caches/com.example/data", 10);
  const std::string folder = volume.path() + "/Library/Caches/com.example";
  auto identity = trashedItemFor(folder);
  ASSERT_TRUE(identity);
  // A namesake already in the Trash: the moved folder becomes "com.example 2".
  volume.makeDir("Users/alex/.Trash/com.example");
  std::string message;
  ASSERT_EQ(tw::platform::moveToTrash(folder, &message), 0) << message;
  EXPECT_FALSE(exists(folder));
  EXPECT_EQ(restoreFromTrash(*identity, &message), 0) << message;
  EXPECT_TRUE(exists(original));
  EXPECT_TRUE(exists(home + "/.Trash/com.example")) << "the namesake stays";
  tw::platform::Locations::reset();
}

}  // namespace
