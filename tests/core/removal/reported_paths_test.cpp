// Removing paths a scan reported, after the tree may have changed under them: a folder
// on the way swapped for a link leads nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/removal/tw_file_deleter.h"
#include "tests/core/removal/removal_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw;
using tw::test::exists;
using tw::test::readAll;
using tw::test::runFileDeleter;
using tw::test::TempDir;

TEST(ReportedPaths, AFolderOnTheWaySwappedForALinkLeadsNowhere) {
  TempDir dir, outside;
  dir.writeFile("Caches/Foo/sub/cache.db", "junk");
  auto victim = outside.writeFile("Documents/sub/cache.db", "thesis");
  const std::string reported = dir / "Caches/Foo/sub/cache.db";
  // Between the scan and the removal, Foo becomes a link to the user's documents.
  fs::rename(dir / "Caches/Foo", dir / "Caches/Foo.old");
  fs::create_directory_symlink(outside / "Documents", dir / "Caches/Foo");
  auto delegate = runFileDeleter({reported, dir / "Caches/Foo/sub"}, /*shred=*/false);
  for (const auto& [path, error] : delegate->deleted) EXPECT_EQ(error, ELOOP) << path;
  EXPECT_EQ(readAll(victim), "thesis");
  EXPECT_TRUE(exists(dir / "Caches/Foo.old/sub/cache.db"));
  // The link itself, reported as the item, is removed as a link.
  delegate = runFileDeleter({dir / "Caches/Foo"});
  EXPECT_EQ(delegate->deleted.front().second, 0);
  EXPECT_EQ(readAll(victim), "thesis");
}

TEST(ReportedPaths, MovingToTheTrashRefusesALinkOnTheWayToo) {
  TempDir dir, outside;
  dir.writeFile("Caches/Foo/sub/cache.db", "junk");
  auto victim = outside.writeFile("Documents/sub/cache.db", "thesis");
  fs::rename(dir / "Caches/Foo", dir / "Caches/Foo.old");
  fs::create_directory_symlink(outside / "Documents", dir / "Caches/Foo");
  auto delegate = runFileDeleter({dir / "Caches/Foo/sub/cache.db"}, /*shred=*/false, /*trash=*/true);
  EXPECT_EQ(delegate->deleted.front().second, ELOOP);
  EXPECT_EQ(readAll(victim), "thesis");
}
