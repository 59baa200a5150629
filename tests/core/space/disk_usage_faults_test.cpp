// The disk-usage scan while the file system changes under it: folders that vanish,
// turn into files or links, or become unreadable just before they are read, a folder
// filled while it is read, and a stop at every folder. What must hold each time: the
// scan completes exactly once (or, stopped, never), every path is in the tree at most
// once and lies inside the scanned folder, and each folder's size is its children's sum.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/space/disk_traverse_operation.h"
#include "core/space/disk_usage.h"
#include "platform/dispatch.h"
#include "platform/parallel_walk.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using tw::platform::MainQueue;
using tw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs `fault` once, on the reading thread, just before the folder at `path` is read.
class FaultBeforeRead {
 public:
  explicit FaultBeforeRead(std::function<void(const std::string& path)> onRead) {
    DiskTraverseOperation::setBeforeReadHook(std::move(onRead));
  }
  ~FaultBeforeRead() { DiskTraverseOperation::setBeforeReadHook(nullptr); }
};

struct Outcome {
  int completions = 0;
  std::shared_ptr<DiskUsageTreeNode> root;
};

Outcome scanToEnd(const std::shared_ptr<DiskUsageProvider>& provider, const std::string& path) {
  Outcome outcome;
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode> root) {
    ++outcome.completions;
    outcome.root = std::move(root);
  };
  provider->start(path);
  EXPECT_TRUE(MainQueue::runUntil([&] { return outcome.completions > 0; }, std::chrono::seconds(60)));
  MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(100));  // a second completion would show
  MainQueue::drain();
  return outcome;
}

// Every path once, inside `top`; every folder's size the sum of its children's.
void expectSoundTree(const std::shared_ptr<DiskUsageTreeNode>& root, const std::string& top) {
  ASSERT_TRUE(root);
  std::set<std::string> seen;
  std::function<void(const std::shared_ptr<DiskUsageTreeNode>&)> visit = [&](const auto& node) {
    EXPECT_TRUE(seen.insert(node->path()).second) << "twice in the tree: " << node->path();
    EXPECT_EQ(node->path().rfind(top, 0), 0u) << "outside the scanned folder: " << node->path();
    auto children = node->children();
    if (!children) return;
    std::int64_t sum = 0;
    for (const auto& child : *children) {
      EXPECT_EQ(child->parent(), node) << child->path();
      sum += child->size();
      visit(child);
    }
    EXPECT_EQ(node->size(), sum) << node->path();
  };
  visit(root);
}

void makeTree(const TempDir& dir) {
  for (const char* folder : {"a", "a/deep", "b", "b/deep", "c"}) {
    for (int i = 0; i < 3; ++i) dir.writeFile(std::string(folder) + "/f" + std::to_string(i), 3000 * (i + 1));
  }
}

struct Fault {
  const char* name;
  std::function<void(const std::string& folder)> apply;
};

}  // namespace

TEST(DiskUsageFaults, FolderThatVanishesOrChangesBeforeItIsReadLeavesASoundTree) {
  // Root reads every folder: the unreadable one is one only to an ordinary user.
  test::alsoAsOrdinaryUser();
  const std::vector<Fault> faults = {
      {"removed", [](const std::string& f) { fs::remove_all(f); }},
      {"replaced by a file",
       [](const std::string& f) {
         fs::remove_all(f);
         std::ofstream(f) << "now a file";
       }},
      {"replaced by a link out of the tree",
       [](const std::string& f) {
         fs::remove_all(f);
         fs::create_directory_symlink("/usr", f);
       }},
      {"made unreadable", [](const std::string& f) { ::chmod(f.c_str(), 0); }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    makeTree(dir);
    const std::string target = dir / "b";
    std::once_flag once;
    FaultBeforeRead hook([&](const std::string& path) {
      if (path == target) std::call_once(once, [&] { fault.apply(path); });
    });
    Outcome outcome = scanToEnd(getDiskUsageProvider(), dir.path());
    EXPECT_EQ(outcome.completions, 1);
    expectSoundTree(outcome.root, dir.path());
    ::chmod(target.c_str(), 0755);
  }
}

TEST(DiskUsageFaults, FolderFilledWhileItIsReadLeavesASoundTree) {
  TempDir dir;
  makeTree(dir);
  const std::string growing = dir / "a";
  std::once_flag once;
  FaultBeforeRead hook([&](const std::string& path) {
    if (path != growing) return;
    std::call_once(once, [&] {
      for (int i = 0; i < 400; ++i) dir.writeFile("a/new" + std::to_string(i), 10);
      for (int i = 0; i < 20; ++i) dir.writeFile("a/newdir" + std::to_string(i) + "/x", 10);
    });
  });
  Outcome outcome = scanToEnd(getDiskUsageProvider(), dir.path());
  EXPECT_EQ(outcome.completions, 1);
  expectSoundTree(outcome.root, dir.path());
}

TEST(DiskUsageFaults, StopAtEveryFolderNeverCompletesAndTheNextScanDoes) {
  TempDir dir;
  makeTree(dir);
  const int folders = 6;  // the root and five below it
  for (int k = 1; k <= folders; ++k) {
    SCOPED_TRACE("stop before folder " + std::to_string(k));
    auto provider = getDiskUsageProvider();
    std::atomic<int> reads{0};
    FaultBeforeRead hook([&](const std::string&) {
      if (++reads == k) provider->stop();
    });
    int completions = 0;
    provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode>) { ++completions; };
    provider->start(dir.path());
    // stop() comes from the reading thread, which does not wake the main queue: poll.
    for (int i = 0; i < 3000 && !provider->isStopped() && completions == 0; ++i) {
      MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(10));
    }
    MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(provider->isStopped());

    DiskTraverseOperation::setBeforeReadHook(nullptr);
    Outcome again = scanToEnd(provider, dir.path());
    EXPECT_EQ(again.completions, 1);
    expectSoundTree(again.root, dir.path());
  }
}

TEST(DiskUsageFaults, StopAfterTheWalkEndedButBeforeDeliveryReportsNothing) {
  TempDir dir;
  makeTree(dir);
  auto provider = getDiskUsageProvider();
  int completions = 0;
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode>) { ++completions; };
  provider->start(dir.path());
  // The main queue is not driven here, so the completion waits there undelivered.
  for (int i = 0; i < 3000 && provider->isScanning(); ++i) ::usleep(10'000);
  ASSERT_FALSE(provider->isScanning());
  provider->stop();
  MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(completions, 0);
}

// A stop while a package is being measured ends that walk there: nothing of its tree
// is read afterwards, also when the provider is started again at once on another folder.
TEST(DiskUsageFaults, StopDuringAPackageMeasurementReadsNothingMoreAfterTheNextStart) {
  TempDir dir;
  // The package is the only folder of the old tree, so every read of the old tree
  // after the stop is a read the stop should have prevented.
  for (int i = 0; i < 5; ++i) dir.writeFile("old/Tool.app/Contents/part" + std::to_string(i), 3000);
  dir.writeFile("old/f", 10);
  dir.writeFile("new/f", 10);

  // Holds the package measurement at its first entry until released; shared with the
  // hook, which may still run on the old walk's thread when the test ends.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool reached = false, open = false;
    std::atomic<bool> restarted{false};
    std::vector<std::string> readsAfterRestart;
  };
  auto gate = std::make_shared<Gate>();
  platform::testing::setMeasureTreeEntryHook([gate](std::string_view folder) {
    if (folder.find("Tool.app") == std::string_view::npos) return;
    std::unique_lock lock(gate->mutex);
    gate->reached = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
  });
  FaultBeforeRead reads([gate](const std::string& path) {
    if (!gate->restarted.load()) return;
    std::lock_guard lock(gate->mutex);
    gate->readsAfterRestart.push_back(path);
  });

  auto provider = getDiskUsageProvider();
  int completions = 0;
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode>) { ++completions; };
  provider->start(dir / "old");
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->reached; }));
  }
  provider->stop();
  gate->restarted = true;
  provider->start(dir / "new");
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->cv.notify_all();
  }
  EXPECT_TRUE(MainQueue::runUntil([&] { return completions > 0; }, std::chrono::seconds(30)));
  MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(300));  // the old walk's late reads would show
  platform::testing::setMeasureTreeEntryHook(nullptr);
  std::lock_guard lock(gate->mutex);
  for (const auto& path : gate->readsAfterRestart) {
    EXPECT_EQ(path.rfind(dir / "new", 0), 0u) << "read after the stop: " << path;
  }
}
