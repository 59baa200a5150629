/*
 * Checks the public finder object that reports to a delegate, which receives the current item, the
 * progress and the final groups on the main queue. Each test gets the object from shared(), sets
 * its delegate and options, starts it and pumps the main queue until the completions it expects
 * have arrived. It then resets the delegate. The tests cover extension exclusion, searches started
 * while one is running or after a stop, the merging of progress reports, and how photos compare.
 */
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

// Fails the test if any callback runs off the main thread; it records each progress value and the
// last groups.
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
  // Same bytes as the twins, but excluded by its ".log" extension, so the group has two members.
  dir.writeFile("b/skip.log", "twin");
  auto finder = DuplicateFileFinder::shared();
  auto delegate = std::make_shared<RecordingDelegate>();
  finder->delegate = delegate;
  finder->setRootFolderURLs({URL::fileURL(dir.path())});
  finder->setExcludeExtensions({".log"});
  finder->setMinFileSize(1);
  finder->start(true);
  // Callbacks arrive only while this thread runs the main queue, so it is pumped until the first
  // completion or for at most 30 seconds.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delegate->completions == 1; }, platform::seconds(30)));
  // Delivers reports still queued, so the last recorded progress value is final.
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
  // The last progress value delivered is 0.9, not 1.0.
  EXPECT_DOUBLE_EQ(delegate->progress.back(), 0.9);
  finder->delegate.reset();
}

// Twenty groups of ten equal files, in ten folders.
void writeTenfoldCorpus(const TempDir& dir) {
  // The size is 3000 + i % 20, so the ten files of each group share a folder. For example, i = 0,
  // 20, …, 180 are all 3000 bytes in d0, which also holds the 3010-byte group.
  for (int i = 0; i < 200; ++i) {
    dir.writeFile("d" + std::to_string(i % 10) + "/f" + std::to_string(i), std::string(3000 + i % 20, 'k'));
  }
}

// The set of paths catches a file listed twice, and the group size catches extra members.
void expectTenfoldGroups(const DuplicateGroups& groups) {
  EXPECT_EQ(groups.size(), 20u);
  for (const auto& group : groups) {
    std::set<std::string> paths;
    for (const auto& item : group) paths.insert(item.fileValue().url().path());
    EXPECT_EQ(paths.size(), 10u);
    EXPECT_EQ(group.size(), 10u);
  }
}

// Unlike RecordingDelegate, it keeps every completion's duplicates in the order they arrived.
class CollectingDelegate final : public DuplicateFileFinderDelegate {
 public:
  void duplicateFileFinderCurrent(const URL&) override {}
  void duplicateFileFinderProgress(double value) override { progress.push_back(value); }
  void duplicateFileFinderCompleted(const DuplicateGroups& d, const DuplicateGroups&) override {
    results.push_back(d);
  }
  std::vector<double> progress;
  std::vector<DuplicateGroups> results;
};

// A second start while a search runs, and a stop followed by a start (a
// rescan): the searches never overlap, each start gets one completion, in order,
// and the last one is complete.
TEST(PublicDuplicateFinder, StartWhileRunningAndRescanRunOneSearchAtATime) {
  TempDir dir;
  writeTenfoldCorpus(dir);
  auto finder = DuplicateFileFinder::shared();
  auto delegate = std::make_shared<CollectingDelegate>();
  finder->delegate = delegate;
  finder->setRootFolderURLs({URL::fileURL(dir.path())});
  // The exclusion list is set explicitly to empty, so no earlier setting can drop files.
  finder->setExcludeExtensions({});
  finder->setMinFileSize(1);

  finder->start(true);
  // A second start while the first search runs; each start must still deliver a full result.
  finder->start(true);
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delegate->results.size() == 2; }, platform::seconds(60)));
  expectTenfoldGroups(delegate->results[0]);
  expectTenfoldGroups(delegate->results[1]);

  delegate->results.clear();
  // Start, stop, start: only the second result is checked, because the stopped search may end
  // partway.
  finder->start(true);
  finder->stop();
  finder->start(true);
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delegate->results.size() == 2; }, platform::seconds(60)));
  expectTenfoldGroups(delegate->results[1]);
  platform::MainQueue::drain();
  finder->delegate.reset();
}

// Reports waiting for the main queue are not piled up: one hop at a time
// carries the newest value.
TEST(PublicDuplicateFinder, ProgressReportsCoalesceToTheLatestValue) {
  auto finder = DuplicateFileFinder::shared();
  auto delegate = std::make_shared<CollectingDelegate>();
  finder->delegate = delegate;
  platform::MainQueue::drain();
  std::thread reporter([&] {
    // Reports are made from another thread with no delegate callback delivered meanwhile, so all
    // 1000 wait for one main-queue hop.
    for (int i = 1; i <= 1000; ++i) finder->progress(i / 1000.0);
  });
  reporter.join();
  platform::MainQueue::drain();
  // One delivery carrying the newest value, 1.0.
  ASSERT_EQ(delegate->progress.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate->progress.back(), 1.0);
  finder->progress(0.25);
  platform::MainQueue::drain();
  EXPECT_EQ(delegate->progress.back(), 0.25);
  // Changes below a thousandth wait for a bigger one.
  finder->progress(0.2504);
  platform::MainQueue::drain();
  EXPECT_EQ(delegate->progress.size(), 2u);
  finder->progress(0.2512);
  platform::MainQueue::drain();
  EXPECT_EQ(delegate->progress.back(), 0.2512);
  finder->delegate.reset();
}

TEST(PublicDuplicateFinder, PhotosCompareByFileAndMissingFilesGiveNoThumbnail) {
  Photo a{"1", File(URL::fileURL("/p/x.jpg"), 1)};
  Photo b{"2", File(URL::fileURL("/p/x.jpg"), 9)};
  Photo c{"1", File(URL::fileURL("/p/y.jpg"), 1)};
  // a and b share a file path but differ in id and size and compare equal; a and c share an id but
  // not a path and compare unequal.
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  // A missing file gives no thumbnail, and the loader and the system-library lookup return empty
  // here.
  EXPECT_FALSE(Photo::createThumbnailIfIsImage("/no/such/file.jpg", 64));
  EXPECT_FALSE(TWPhotoLibraryLoader::fromPath("/any.photoslibrary"));
  EXPECT_FALSE(SystemPhotoLibraryFinder::getSystemPhotoLibraryPath("com.example.photos"));
}

}  // namespace
}  // namespace tw
