// The large-file search stopped at every report, and with files that vanish or turn
// into links while the index gathers. What must hold: stop() called from the
// delegate returns, nothing is reported after it, a search completes at most once,
// and every path is listed at most once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/space/large_file_finder.h"
#include "platform/locations.h"
#include "platform/parallel_walk.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using tw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Counts every report, both current and completion, so stopAt can land on either kind. It also
// counts any report that arrives after it has asked the finder to stop.
class StoppingDelegate final : public LargeFileFinderDelegate {
 public:
  void largeFileFinderCurrent(const URL&) override { report(); }
  void largeFileFinderCompleted(const std::vector<File>& found) override {
    std::set<std::string> paths;
    // insert returns false for a path already in the set, so a second listing of one path fails
    // and names that path.
    for (const auto& f : found) EXPECT_TRUE(paths.insert(f.url().path()).second) << "twice: " << f.url().path();
    {
      // completions is changed under the same mutex the wait uses, so the notify cannot slip in
      // between the predicate check and the wait.
      std::lock_guard lock(mutex);
      ++completions;
      files = found.size();
    }
    // This runs after the completion is counted, so a completion that arrives once stop has been
    // asked adds to afterStop.
    report();
    cv.notify_all();
  }
  bool waitForCompletion() {
    std::unique_lock lock(mutex);
    // Gives false after 30 s without a completion, so a hung search fails the assertion instead of
    // blocking the run.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return completions > 0; });
  }

  // lock() gives null once the finder is gone, so a late report cannot reach a finder that no
  // longer exists.
  std::weak_ptr<LargeFileFinder> finder;
  // reports is compared after it is incremented, so its first value is 1 and 0 is never matched.
  int stopAt = 0;  // 0: never
  std::atomic<int> reports{0}, afterStop{0};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<int> completions{0};  // also read while the finder works
  std::atomic<std::size_t> files{0};

 private:
  void report() {
    // This is checked before the count and the stop, so the report that triggers stop() is not
    // counted as coming after it.
    if (stopped) ++afterStop;
    if (++reports == stopAt) {
      // stop() is called from inside the finder's own callback, and the test needs it to return
      // there.
      if (auto f = finder.lock()) f->stop();
      stopped = true;
    }
  }
};

class LargeFileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // i % 10 picks the folder and i names the file, so i = 23 gives f3/23, and each of the ten
    // folders gets 30 files of 2000 bytes.
    for (int i = 0; i < 300; ++i) home.writeFile("f" + std::to_string(i % 10) + "/" + std::to_string(i), 2000);
    platform::Locations::setHome(home.path());
  }
  void TearDown() override {
    // Cleared here as well, so a failed assertion in a test cannot leave the hook pointing at that
    // test's dead locals.
    platform::testing::setMeasureTreeEntryHook(nullptr);
    platform::Locations::reset();
  }
  TempDir home;
};

}  // namespace

// A first, unstopped search counts how many reports a full run makes. Then one fresh search per k
// stops at the k-th report, which covers every point up to and including the completion.
TEST_F(LargeFileFaultsTest, StopAtEveryReportReturnsAndReportsNothingMore) {
  int total = 0;
  {
    auto delegate = std::make_shared<StoppingDelegate>();
    auto finder = LargeFileFinder::make();
    finder->delegate = delegate;
    finder->start(1);
    ASSERT_TRUE(delegate->waitForCompletion());
    // Any report that comes in late still lands before the total is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    total = delegate->reports;
    EXPECT_EQ(delegate->files, 300u);
  }
  ASSERT_GE(total, 1);
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("stop at report " + std::to_string(k));
    auto delegate = std::make_shared<StoppingDelegate>();
    delegate->stopAt = k;
    auto finder = LargeFileFinder::make();
    delegate->finder = finder;
    finder->delegate = delegate;
    finder->start(1);
    // Polls for at most 300 × 10 ms = 3 s, and stops early once stop has been issued or the search
    // has completed.
    for (int i = 0; i < 300 && !delegate->stopped && delegate->completions == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The extra 200 ms gives a report made after the stop time to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(delegate->afterStop, 0);
    EXPECT_LE(delegate->completions, 1);
  }
}

TEST_F(LargeFileFaultsTest, FilesThatVanishOrTurnIntoLinksWhileGatheringAreListedOnceAtMost) {
  // A package is measured entry by entry: the faults strike in the middle of it.
  for (int i = 0; i < 20; ++i) home.writeFile("Tool.app/Contents/part" + std::to_string(i), 3000);
  // Four 1 MiB (1 << 20 = 1048576 bytes) files. These are what the links made below lead to.
  for (int i = 0; i < 4; ++i) home.writeFile("elsewhere/heavy" + std::to_string(i), 1 << 20);
  std::once_flag once;
  // The hook runs for each entry measured in a folder. Only folders under Tool.app trigger the
  // faults, and call_once makes them happen a single time.
  platform::testing::setMeasureTreeEntryHook([&](std::string_view folder) {
    if (folder.find("Tool.app") == std::string_view::npos) return;
    std::call_once(once, [&] {
      for (int i = 0; i < 10; ++i) {
        // Removes all ten folders f0 to f9 with their 300 files. The even ones (f0, f2, f4, f6,
        // f8) come back as five links to elsewhere.
        fs::remove_all(home / ("f" + std::to_string(i)));
        if (i % 2 == 0) fs::create_directory_symlink(home / "elsewhere", home / ("f" + std::to_string(i)));
      }
      // Deletes part0 to part9 while the package is still being measured.
      for (int i = 0; i < 10; ++i) fs::remove(home / ("Tool.app/Contents/part" + std::to_string(i)));
    });
  });
  auto delegate = std::make_shared<StoppingDelegate>();
  auto finder = LargeFileFinder::make();
  finder->delegate = delegate;
  finder->start(1);
  const bool completed = delegate->waitForCompletion();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Cleared before the assertions, because an ASSERT returns early and the hook holds once and
  // home by reference.
  platform::testing::setMeasureTreeEntryHook(nullptr);  // it refers to this test's locals
  ASSERT_TRUE(completed);
  EXPECT_EQ(delegate->completions, 1);
}
