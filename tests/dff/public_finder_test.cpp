#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "dff/duplicate_finder.h"
#include "platform/dispatch.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

using tw::test::TempDir;

class RecordingDelegate final : public DuplicateFileFinderDelegate {
 public:
  void duplicateFileFinderCurrent(const URL&) override { EXPECT_TRUE(platform::MainQueue::isMainThread()); }
  void duplicateFileFinderProgress(double value) override {
    EXPECT_TRUE(platform::MainQueue::isMainThread());
    progress.push_back(value);
  }
  void duplicateFileFinderCompleted(const DuplicateGroups& d, const DuplicateGroups& s) override {
    EXPECT_TRUE(platform::MainQueue::isMainThread());
    duplicates = d;
    similar = s;
    ++completions;
  }
  std::vector<double> progress;
  DuplicateGroups duplicates, similar;
  int completions = 0;
};

TEST(PublicDuplicateFinder, DeliversGroupsOnTheMainQueue) {
  TempDir dir;
  dir.writeFile("a/x", "twin");
  dir.writeFile("b/y", "twin");
  dir.writeFile("b/skip.log", "twin");
  auto finder = DuplicateFileFinder::shared();
  auto delegate = std::make_shared<RecordingDelegate>();
  finder->delegate = delegate;
  finder->setRootFolderURLs({URL::fileURL(dir.path())});
  finder->setExcludeExtensions({".log"});
  finder->setMinFileSize(1);
  finder->start(true);
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delegate->completions == 1; }, platform::seconds(30)));
  platform::MainQueue::drain();

  ASSERT_EQ(delegate->duplicates.size(), 1u);
  std::set<std::string> paths;
  for (const auto& item : delegate->duplicates[0]) {
    EXPECT_FALSE(item.isPhoto());
    EXPECT_EQ(item.fileValue().size(), 4);
    paths.insert(item.fileValue().url().path());
  }
  EXPECT_EQ(paths, (std::set<std::string>{dir / "a/x", dir / "b/y"}));
  EXPECT_TRUE(delegate->similar.empty());
  ASSERT_FALSE(delegate->progress.empty());
  EXPECT_DOUBLE_EQ(delegate->progress.back(), 0.9);
  finder->delegate.reset();
}

TEST(PublicDuplicateFinder, PhotosCompareByFileAndMissingFilesGiveNoThumbnail) {
  Photo a{"1", File(URL::fileURL("/p/x.jpg"), 1)};
  Photo b{"2", File(URL::fileURL("/p/x.jpg"), 9)};
  Photo c{"1", File(URL::fileURL("/p/y.jpg"), 1)};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(Photo::createThumbnailIfIsImage("/no/such/file.jpg", 64));
  EXPECT_FALSE(TWPhotoLibraryLoader::fromPath("/any.photoslibrary"));
  EXPECT_FALSE(SystemPhotoLibraryFinder::getSystemPhotoLibraryPath("com.example.photos"));
}

}  // namespace
}  // namespace tw
