#include "core/scan/shared_listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/foundation/file_manager.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using platform::URL;

TEST(SharedListings, EachFolderIsReadOnceWhicheverStageAsksFirst) {
  test::TempDir dir;
  dir.writeFile("caches/app/a/x", 5000);
  dir.writeFile("caches/app/a/y", 10);
  dir.writeFile("caches/app/b/z", 9000);
  dir.writeFile("caches/app/top", 1);
  dir.writeFile("caches/loose", 7);
  std::filesystem::create_symlink(dir / "caches/app/b", dir / "caches/app/link");
  const auto url = [&](const char* relative) { return URL::fileURL(dir / relative); };

  // Whether the raw names are kept for other walks (a junk scan) or not (the
  // uninstaller's measuring), reads and figures are the same.
  for (const bool keepsRawListings : {true, false}) {
    SCOPED_TRACE(keepsRawListings ? "names kept" : "names not kept");
    SharedListings listings(keepsRawListings);
    EXPECT_EQ(listings.folderListings() != nullptr, keepsRawListings);
    // Measuring the inner folder first, then the one holding it, then the inner one's
    // sibling: each folder is read once and the totals are the file manager's.
    const std::int64_t inner = listings.size(url("caches/app/a"));
    EXPECT_EQ(inner, FileManager::size(url("caches/app/a")));
    EXPECT_EQ(listings.foldersRead(), 1u);
    EXPECT_EQ(listings.size(url("caches/app")), FileManager::size(url("caches/app")));
    EXPECT_EQ(listings.foldersRead(), 3u);  // app and b; a was known
    EXPECT_EQ(listings.size(url("caches/app/b")), FileManager::size(url("caches/app/b")));
    EXPECT_EQ(listings.foldersRead(), 3u);
    EXPECT_EQ(listings.size(url("caches/loose")), 7);  // a file: its logical size

    // Listings are kept too: the second asks nothing of the disk.
    auto first = listings.entries(url("caches"));
    ASSERT_TRUE(first);
    EXPECT_EQ(listings.foldersRead(), 4u);
    auto names = listings.names(url("caches"));
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"app", "loose"}));
    EXPECT_EQ(listings.foldersRead(), 4u);
    for (const auto& entry : *first) {
      if (entry.name == "loose") {
        EXPECT_EQ(entry.size, 7);
      }
      if (entry.name == "app") {
        EXPECT_TRUE(entry.isDirectory && !entry.size);
      }
    }
    // A folder that cannot be listed gives none, and is tried again later.
    EXPECT_FALSE(listings.entries(url("missing")));
    dir.makeDir("missing");
    EXPECT_TRUE(listings.entries(url("missing")));
    std::filesystem::remove(dir / "missing");
  }
}

TEST(SharedListings, AFolderThatIsALinkIsNotListed) {
  test::TempDir dir;
  dir.writeFile("outside/secret", 10);
  std::filesystem::create_directories(dir / "volume");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "volume/.Trash");

  SharedListings listings;
  EXPECT_FALSE(listings.entries(URL::fileURL(dir / "volume/.Trash")));
  EXPECT_FALSE(listings.names(URL::fileURL(dir / "volume/.Trash")));
  EXPECT_TRUE(listings.entries(URL::fileURL(dir / "outside")));
}
