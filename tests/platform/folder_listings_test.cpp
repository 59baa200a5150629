#include "platform/folder_listings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <set>

#include "platform/parallel_walk.h"
#include "tests/support/temp_dir.h"

using namespace tw::platform;
using tw::test::TempDir;

namespace {

std::set<std::string> namesIn(FolderListings& listings, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  auto listing = listings.read(fd, path);
  ::close(fd);
  std::set<std::string> names;
  if (listing) {
    for (const auto& entry : listing->entries) names.insert(entry.name);
  }
  return names;
}

std::set<std::string> walk(const std::string& root, const std::shared_ptr<FolderListings>& listings) {
  std::mutex mutex;
  std::set<std::string> seen;
  ParallelWalkOptions options;
  options.threads = 3;
  options.listings = listings;
  parallelWalk({root}, [&](const WalkEntry& entry) {
    std::lock_guard lock(mutex);
    seen.insert(entry.path().substr(root.size()));
    return WalkDecision::descend;
  }, options);
  return seen;
}

}  // namespace

// A second walk over the same folders, sharing the first one's listings, reads no
// folder from disk and sees exactly what the first saw.
TEST(FolderListings, WalksSharingListingsReadEachFolderOnce) {
  TempDir tmp;
  tmp.writeFile("a/b/c/deep.txt", 4);
  tmp.writeFile("a/x.dmg", 2);
  tmp.writeFile("odd\xff" "name/f", 1);
  for (int i = 0; i < 50; ++i) tmp.writeFile("wide/f" + std::to_string(i), 1);
  ASSERT_EQ(::symlink("..", (tmp / "a/up").c_str()), 0);

  auto listings = std::make_shared<FolderListings>();
  const auto first = walk(tmp.path(), listings);
  const std::size_t folders = 6;  // the root, a, a/b, a/b/c, odd name, wide
  EXPECT_EQ(listings->foldersRead(), folders);
  EXPECT_EQ(walk(tmp.path(), listings), first);
  EXPECT_EQ(listings->foldersRead(), folders);
  EXPECT_EQ(walk(tmp.path(), nullptr), first);
  EXPECT_TRUE(first.count("/a/up"));
  EXPECT_FALSE(first.count("/a/up/a"));
  EXPECT_EQ(namesIn(*listings, tmp / "a"), (std::set<std::string>{"b", "x.dmg", "up"}));
  EXPECT_EQ(listings->foldersRead(), folders);
}

// A listing belongs to the folder it was read from, as it was: another folder moved
// into its place, a folder removed and made again (which may get the same inode) and a
// folder whose entries changed are read afresh.
TEST(FolderListings, AFolderReplacedOrChangedIsReadAgain) {
  TempDir tmp;
  tmp.writeFile("d/old", 1);
  tmp.writeFile("other/new", 1);
  FolderListings listings;
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };  // file times tick coarsely
  EXPECT_EQ(namesIn(listings, tmp / "d"), std::set<std::string>{"old"});
  ASSERT_EQ(std::rename((tmp / "d").c_str(), (tmp / "d.moved").c_str()), 0);
  ASSERT_EQ(std::rename((tmp / "other").c_str(), (tmp / "d").c_str()), 0);
  EXPECT_EQ(namesIn(listings, tmp / "d"), std::set<std::string>{"new"});
  EXPECT_EQ(listings.foldersRead(), 2u);

  pause();
  std::filesystem::remove_all(tmp / "d");
  tmp.writeFile("d/again", 1);
  EXPECT_EQ(namesIn(listings, tmp / "d"), std::set<std::string>{"again"});
  pause();
  tmp.writeFile("d/added", 1);
  EXPECT_EQ(namesIn(listings, tmp / "d"), (std::set<std::string>{"again", "added"}));
  EXPECT_EQ(namesIn(listings, tmp / "d"), (std::set<std::string>{"again", "added"}));
  EXPECT_EQ(listings.foldersRead(), 4u);
}

// Past the bound on names kept, listings are still returned but read again each time.
TEST(FolderListings, KeepsNoMoreNamesThanItsBound) {
  TempDir tmp;
  for (int i = 0; i < 5; ++i) tmp.writeFile("big/f" + std::to_string(i), 1);
  tmp.writeFile("small/a", 1);
  tmp.writeFile("small/b", 1);
  FolderListings listings(3);
  EXPECT_EQ(namesIn(listings, tmp / "big").size(), 5u);
  EXPECT_EQ(namesIn(listings, tmp / "big").size(), 5u);
  EXPECT_EQ(listings.foldersRead(), 2u);
  EXPECT_EQ(namesIn(listings, tmp / "small").size(), 2u);
  EXPECT_EQ(namesIn(listings, tmp / "small").size(), 2u);
  EXPECT_EQ(listings.foldersRead(), 3u);
}
