/*
 * Tests the disk-usage provider end to end on temporary trees. A scan is started, the main queue
 * is driven until onCompletion delivers a tree, and the tree's sizes, types and paths are checked
 * against totals gathered separately from stat data by nftw. ReadGate holds the reading thread at
 * one folder through DiskTraverseOperation's before-read hook, so stop, progress and time-limit
 * cases can act mid-walk, some under virtual time. Other cases cover oversized folders, packages,
 * mounts, hard links and removing a node from a finished tree.
 */
#include "core/space/disk_usage.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "core/space/disk_traverse_operation.h"
#include "core/space/tw_folder_extractor.h"
#include "platform/dispatch.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using tw::platform::MainQueue;
using tw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The expected total, computed from stat data alone: allocated bytes of every
// non-folder object on the root's device, each (device, inode) once, symbolic links
// over the size limit counting nothing; folders' own blocks left out.
std::int64_t independentTotal(const std::string& root) {
  // nftw takes a plain function pointer, so the callback cannot capture anything. Its state lives
  // in statics that each call points at fresh locals and resets.
  static std::set<std::pair<dev_t, ino_t>>* seen;
  static dev_t device;
  static std::int64_t total;
  std::set<std::pair<dev_t, ino_t>> local;
  seen = &local;
  total = 0;
  struct stat st {};
  lstat(root.c_str(), &st);
  // The device of the root itself, read without following a link, bounds the count to one file
  // system.
  device = st.st_dev;
  nftw(
      root.c_str(),
      [](const char*, const struct stat* sb, int type, struct FTW*) {
        // Objects on another device add nothing, for example the contents of a mount inside the
        // root.
        if (sb->st_dev != device) return 0;
        // Folders, readable or not, add none of their own blocks, which matches the provider's
        // totals.
        if (type == FTW_D || type == FTW_DNR || type == FTW_DP) return 0;
        // Each (device, inode) pair counts once, so a file with two hard links adds its blocks a
        // single time.
        if (!seen->insert({sb->st_dev, sb->st_ino}).second) return 0;
        // st_blocks is in 512-byte units. For example, a 10,000-byte file on a 4 KiB-block file
        // system has 24 blocks, which gives 12,288 bytes.
        std::int64_t bytes = static_cast<std::int64_t>(sb->st_blocks) * 512;
        if (S_ISLNK(sb->st_mode) && bytes > 10'000'000) bytes = 0;
        // FIFOs, sockets and devices fall through and add nothing.
        if (S_ISREG(sb->st_mode) || S_ISLNK(sb->st_mode)) total += bytes;
        return 0;
      },
      64, FTW_PHYS | FTW_MOUNT);
  return total;
}

struct Result {
  bool completed = false;
  std::shared_ptr<DiskUsageTreeNode> root;
  std::vector<int> progress;
};

// Runs one scan to its end, driving the main queue.
Result scan(const std::string& path, std::shared_ptr<DiskUsageProvider> provider = getDiskUsageProvider()) {
  Result result;
  // The callbacks capture the local result by reference, which is why scan drains the queue before
  // it returns.
  provider->onProgress = [&](int percent) { result.progress.push_back(percent); };
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode> root) {
    result.root = std::move(root);
    result.completed = true;
  };
  provider->start(path);
  // This is an EXPECT, not an ASSERT, so a timed-out scan still returns and the caller's ASSERT on
  // the root fails instead.
  EXPECT_TRUE(MainQueue::runUntil([&] { return result.completed; }, std::chrono::seconds(60)));
  // Delivers anything still queued, such as the last progress value, before the result is copied
  // out.
  MainQueue::drain();
  return result;
}

// Returns nullptr both for a leaf, whose children() is empty, and for a name that is not there, so
// callers ASSERT on the result before using it.
std::shared_ptr<DiskUsageTreeNode> child(const std::shared_ptr<DiskUsageTreeNode>& node, const std::string& name) {
  auto children = node->children();
  if (!children) return nullptr;
  for (auto& c : *children) {
    if (fs::path(c->path()).filename() == name) return c;
  }
  return nullptr;
}

// Every path in the tree, with how often it appears.
void collect(const std::shared_ptr<DiskUsageTreeNode>& node, std::map<std::string, int>& paths) {
  // Counts how often each path appears, so a path seen twice shows up as a count above 1.
  ++paths[node->path()];
  if (auto children = node->children()) {
    for (auto& c : *children) collect(c, paths);
  }
}

void makeEntries(const std::string& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    // The files are empty; only the number of entries matters to the tests that use this.
    int fd = ::open((folder + "/e" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

// Blocks the reading of chosen folders until released. The state is shared with the
// hook, so a reader still waking from the gate after the gate is gone touches live memory.
class ReadGate {
 public:
  explicit ReadGate(std::string blockedPath) : _state(std::make_shared<State>()) {
    _state->blocked = std::move(blockedPath);
    // The hook keeps its own shared_ptr to the state, so it outlives the ReadGate if a reader
    // wakes late.
    DiskTraverseOperation::setBeforeReadHook([state = _state](const std::string& path) {
      if (path != state->blocked) return;
      std::unique_lock lock(state->mutex);
      state->reached = true;
      state->cv.notify_all();
      // cv.wait releases the mutex while it waits, so waitUntilReached and release can take it
      // while the reader is blocked here.
      state->cv.wait(lock, [&] { return state->open; });
    });
  }
  ~ReadGate() {
    // Releases first, so a reader still blocked wakes before the hook is removed.
    release();
    DiskTraverseOperation::setBeforeReadHook(nullptr);
  }
  bool waitUntilReached() {
    std::unique_lock lock(_state->mutex);
    // Bounded at 30 seconds, so a scan that never reaches the folder fails the test instead of
    // hanging.
    return _state->cv.wait_for(lock, std::chrono::seconds(30), [this] { return _state->reached; });
  }
  void release() {
    std::lock_guard lock(_state->mutex);
    _state->open = true;
    _state->cv.notify_all();
  }

 private:
  struct State {
    std::string blocked;
    std::mutex mutex;
    std::condition_variable cv;
    bool reached = false;
    bool open = false;
  };
  std::shared_ptr<State> _state;
};

class DiskUsageTest : public ::testing::Test {
 protected:
  TempDir dir;
};

}  // namespace

TEST_F(DiskUsageTest, TotalsMatchStatDataWithHardLinksOnceAndFolderBlocksLeftOut) {
  dir.writeFile("a/one.bin", 10000);
  dir.writeFile("a/b/two.bin", 70000);
  dir.writeFile("a/b/c/three.txt", 5);
  dir.writeFile("empty.dat", 0);
  dir.writeFile("x/shared.bin", 40000);
  // A second name for x/shared.bin; both names share one inode.
  ASSERT_EQ(::link((dir / "x/shared.bin").c_str(), (dir / "a/b/hardlink.bin").c_str()), 0);
  ASSERT_EQ(::symlink("a/one.bin", (dir / "link").c_str()), 0);
  // If links were followed, this link to the parent folder would loop forever.
  ASSERT_EQ(::symlink("..", (dir / "a/up").c_str()), 0);  // a loop if it were followed
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  // 3,000 entries make the folder's own blocks large, so a total that counted folder blocks would
  // differ from independentTotal.
  makeEntries(dir / "many", 3000);  // a folder whose own blocks are large

  Result result = scan(dir.path());
  ASSERT_TRUE(result.root);
  EXPECT_EQ(result.root->size(), independentTotal(dir.path()));
  EXPECT_EQ(result.root->path(), dir.path());

  // The hard-linked file is in the tree once, under one of its names.
  std::map<std::string, int> paths;
  collect(result.root, paths);
  // Exactly one of the two names is in the tree.
  EXPECT_EQ(paths.count(dir / "x/shared.bin") + paths.count(dir / "a/b/hardlink.bin"), 1u);
  for (auto& [path, count] : paths) EXPECT_EQ(count, 1) << path;

  auto a = child(result.root, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->fileType(), DiskUsageNodeType(DiskUsageFolderType::browsable));
  EXPECT_EQ(a->parent(), result.root);
  EXPECT_EQ(child(result.root, "link")->fileType(), DiskUsageNodeType(DiskUsageFileType::symbolic));
  EXPECT_EQ(child(result.root, "pipe")->fileType(), DiskUsageNodeType(DiskUsageFileType::special));
  EXPECT_EQ(child(result.root, "pipe")->size(), 0);
  EXPECT_EQ(child(result.root, "empty.dat")->fileType(), DiskUsageNodeType(DiskUsageFileType::normal));
  auto up = child(a, "up");
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->children());  // a link is a leaf
  EXPECT_EQ(a->url().path(), dir / "a");
  // A folder's URL carries the directory form.
  EXPECT_TRUE(a->url().hasDirectoryPath());

  // The sizes of folders are the sums of their children.
  std::int64_t sum = 0;
  auto rootChildren = result.root->children();
  for (auto& c : *rootChildren) sum += c->size();
  EXPECT_EQ(result.root->size(), sum);

  // Completion sends one last percentage from 96 to 99.
  ASSERT_FALSE(result.progress.empty());
  // The final value lies between 96 and 99, above the 95 cap that the progress test checks while
  // the scan is running.
  EXPECT_GE(result.progress.back(), 96);
  EXPECT_LE(result.progress.back(), 99);
}

TEST_F(DiskUsageTest, FolderOfTooManyEntriesIsAnEstimatedLeaf) {
  // under holds max − 2 files plus the sub folder, which is one entry below the limit; over holds
  // exactly the limit. The expected 65,535 children below imply a limit of 65,536.
  makeEntries(dir / "under", static_cast<int>(TWFolderExtractor::kMaxFolderEntries) - 2);
  makeEntries(dir / "over", static_cast<int>(TWFolderExtractor::kMaxFolderEntries));
  dir.writeFile("under/sub/f", 100);

  Result result = scan(dir.path());
  ASSERT_TRUE(result.root);
  auto over = child(result.root, "over");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->fileType(), DiskUsageNodeType(DiskUsageFileType::normal));
  // The folder over the limit is a leaf with an estimated size of 65,536 × 32 = 2,097,152 bytes,
  // although its entries are empty.
  EXPECT_EQ(over->size(), 65536 * 32);
  EXPECT_FALSE(over->children());
  auto under = child(result.root, "under");
  ASSERT_TRUE(under);
  EXPECT_EQ(under->fileType(), DiskUsageNodeType(DiskUsageFolderType::browsable));
  ASSERT_TRUE(under->children());
  EXPECT_EQ(under->children()->size(), 65535u);  // 65,534 files and one folder
  // The root holds only over and under, so its size is the estimate plus under's measured size.
  EXPECT_EQ(result.root->size(), 65536 * 32 + under->size());
}

TEST_F(DiskUsageTest, PackagesAreLeavesSizedByTheIndex) {
  dir.writeFile("Apps/Tool.app/Contents/MacOS/tool", 9000);
  dir.writeFile("Apps/Tool.app/Contents/Resources/data.bin", 20000);
  dir.writeFile("Apps/readme.txt", 10);

  auto provider = getDiskUsageProvider();
  std::vector<std::pair<std::string, std::int64_t>> found;
  // onFileFound reports each package found, with its path and size.
  provider->onFileFound = [&](const std::string& path, std::int64_t size) { found.emplace_back(path, size); };
  Result result = scan(dir.path(), provider);
  ASSERT_TRUE(result.root);
  auto tool = child(child(result.root, "Apps"), "Tool.app");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->fileType(), DiskUsageNodeType(DiskUsageFolderType::bundle));
  EXPECT_FALSE(tool->children());
  // The index's physical size covers the package's folders too.
  struct stat st {};
  std::int64_t physical = 0;
  for (const char* p : {"Apps/Tool.app", "Apps/Tool.app/Contents", "Apps/Tool.app/Contents/MacOS",
                        "Apps/Tool.app/Contents/Resources", "Apps/Tool.app/Contents/MacOS/tool",
                        "Apps/Tool.app/Contents/Resources/data.bin"}) {
    ASSERT_EQ(lstat((dir / p).c_str(), &st), 0);
    // Unlike the general total, a package's size includes its folders' own blocks, which is why
    // these are summed one by one.
    physical += st.st_blocks * 512;
  }
  EXPECT_EQ(tool->size(), physical);
  // Reported with the logical size of its files.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::int64_t>>{{dir / "Apps/Tool.app", 29000}}));
}

// Only what the index would list is a package: a package-named folder inside a hidden
// folder, or one holding no bytes, is an ordinary folder and is walked.
TEST_F(DiskUsageTest, HiddenOrEmptyPackagesAreWalkedAsFolders) {
  dir.writeFile(".cache/Kit.framework/lib.so", 5000);
  dir.makeDir("Empty.app/Contents");
  dir.writeFile("Real.app/bin", 3000);
  std::vector<std::string> found;
  auto provider = getDiskUsageProvider();
  provider->onFileFound = [&](const std::string& path, std::int64_t size) {
    found.push_back(path);
    // Only Real.app is reported, so every reported size must be its 3,000 bytes.
    EXPECT_EQ(size, 3000);  // the logical size
  };
  Result result = scan(dir.path(), provider);
  ASSERT_TRUE(result.root);
  MainQueue::drain();
  const auto browsable = DiskUsageNodeType(DiskUsageFolderType::browsable);
  auto kit = child(child(result.root, ".cache"), "Kit.framework");
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->fileType(), browsable);
  EXPECT_TRUE(child(kit, "lib.so"));
  auto empty = child(result.root, "Empty.app");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->fileType(), browsable);
  EXPECT_TRUE(child(empty, "Contents"));
  EXPECT_EQ(child(result.root, "Real.app")->fileType(), DiskUsageNodeType(DiskUsageFolderType::bundle));
  EXPECT_EQ(found, std::vector<std::string>{dir / "Real.app"});
}

TEST_F(DiskUsageTest, UnreadableRootOrEmptyPathCompletesWithoutTree) {
  // An empty path and a missing folder both complete, with no tree.
  for (std::string path : {std::string(), dir / "missing"}) {
    Result result = scan(path);
    EXPECT_TRUE(result.completed) << path;
    EXPECT_FALSE(result.root) << path;
  }
}

TEST_F(DiskUsageTest, UnreadableFolderContributesNoChildren) {
  // Run as root, the chmod below would not stop reading, so the check is only made as an ordinary
  // user.
  if (!test::asOrdinaryUser()) return;  // root reads every folder
  dir.writeFile("closed/secret.bin", 5000);
  ::chmod((dir / "closed").c_str(), 0);
  Result result = scan(dir.path());
  ASSERT_TRUE(result.root);
  EXPECT_FALSE(child(result.root, "closed")->children());
}

TEST_F(DiskUsageTest, RemoveChildUpdatesSizesUpToTheRoot) {
  dir.writeFile("a/b/big.bin", 50000);
  dir.writeFile("a/b/small.bin", 5000);
  dir.writeFile("a/other.bin", 9000);
  Result result = scan(dir.path());
  ASSERT_TRUE(result.root);
  auto a = child(result.root, "a");
  auto b = child(a, "b");
  auto big = child(b, "big.bin");
  const std::int64_t before = result.root->size();
  const std::int64_t bigSize = big->size();
  ASSERT_GT(bigSize, 0);

  // Removing the node must update sizes along the whole chain: b, then a, then the root.
  b->removeChild(big);
  EXPECT_FALSE(child(b, "big.bin"));
  EXPECT_EQ(b->size(), child(b, "small.bin")->size());
  EXPECT_EQ(a->size(), b->size() + child(a, "other.bin")->size());
  EXPECT_EQ(result.root->size(), before - bigSize);

  // A node that is not a child changes nothing but the sums; a foreign kind is ignored.
  class Foreign final : public DiskUsageTreeNode {
   public:
    std::optional<DiskUsageNodeType> fileType() const override { return std::nullopt; }
    const std::string& path() const override { return _path; }
    const platform::URL& url() const override { return _url; }
    std::int64_t size() const override { return 0; }
    std::optional<std::vector<std::shared_ptr<DiskUsageTreeNode>>> children() const override { return std::nullopt; }
    std::shared_ptr<DiskUsageTreeNode> parent() const override { return nullptr; }
    void removeChild(const std::shared_ptr<DiskUsageTreeNode>&) override {}

   private:
    std::string _path;
    platform::URL _url;
  };
  // A node the tree never held, and of another kind, changes no size.
  a->removeChild(std::make_shared<Foreign>());
  EXPECT_EQ(result.root->size(), before - bigSize);
}

TEST_F(DiskUsageTest, MountedVolumeInsideTheRootIsLeftOut) {
  dir.writeFile("data/kept.bin", 8000);
  fs::create_directories(dir / "mnt");
  // Mounting needs privileges, so the test is skipped where the call fails.
  if (::mount("tmpfs", (dir / "mnt").c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "mnt"};
  dir.writeFile("mnt/elsewhere.bin", 100000);

  Result result = scan(dir.path());
  ASSERT_TRUE(result.root);
  EXPECT_FALSE(child(result.root, "mnt"));
  EXPECT_EQ(result.root->size(), independentTotal(dir.path()));
}

TEST_F(DiskUsageTest, BindMountedFolderCountsOnce) {
  dir.writeFile("src/a.bin", 30000);
  dir.writeFile("src/deeper/b.bin", 12000);
  fs::create_directories(dir / "bound");
  if (::mount((dir / "src").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "bound"};

  Result result = scan(dir.path());
  ASSERT_TRUE(result.root);
  EXPECT_EQ(result.root->size(), independentTotal(dir.path()));
  std::map<std::string, int> paths;
  collect(result.root, paths);
  // The bound folder shares its inodes with src, so each file is in the tree under only one of the
  // two paths.
  EXPECT_EQ(paths.count(dir / "src/a.bin") + paths.count(dir / "bound/a.bin"), 1u);
}

TEST_F(DiskUsageTest, ProgressRisesByOneToFourPerSecondAndStopsBelow96) {
  // Virtual time makes one second pass only when advance() is called, so the progress timer can be
  // stepped exactly.
  platform::ScopedVirtualTime time;
  dir.writeFile("slow/f", 10);
  ReadGate gate(dir / "slow");
  auto provider = getDiskUsageProvider();
  std::vector<int> progress;
  bool completed = false;
  provider->onProgress = [&](int percent) { progress.push_back(percent); };
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode>) { completed = true; };
  provider->start(dir.path());
  ASSERT_TRUE(gate.waitUntilReached());
  MainQueue::drain();
  // Only one value, 1 or 2, arrives before any time passes.
  ASSERT_EQ(progress.size(), 1u);  // the package query's start
  EXPECT_GE(progress[0], 1);
  EXPECT_LE(progress[0], 2);
  for (int second = 0; second < 80; ++second) {
    time->advance(platform::seconds(1));
    // After each second, the queue runs briefly so the timer's callback is delivered.
    MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(2));
  }
  MainQueue::drain();
  // Steps of at most 4 from a start of at most 2 need at least (92 − 2) / 4, rounded up to 23,
  // steps to reach 92. That gives at least 24 values.
  ASSERT_GE(progress.size(), 24u);
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i] - progress[i - 1], 1);
    EXPECT_LE(progress[i] - progress[i - 1], 4);
    EXPECT_LE(progress[i], 95);
  }
  EXPECT_GE(progress.back(), 92);  // 80 s of 1-4 % steps reach the cap
  gate.release();
  ASSERT_TRUE(MainQueue::runUntil([&] { return completed; }, std::chrono::seconds(30)));
  MainQueue::drain();
  EXPECT_GE(progress.back(), 96);
  EXPECT_LE(progress.back(), 99);
}

TEST_F(DiskUsageTest, TimeLimitReportsQueuedFoldersAndQueuesNoMore) {
  platform::ScopedVirtualTime time;
  dir.writeFile("slow/inner/deep.bin", 4000);
  ReadGate gate(dir / "slow");
  auto provider = getDiskUsageProvider();
  int operations = 0;
  std::string lastPath;
  std::shared_ptr<DiskUsageTreeNode> root;
  bool completed = false;
  provider->onDUScanningTimeout = [&](int count, const std::string& path, const struct stat&) {
    operations = count;
    lastPath = path;
  };
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode> tree) {
    root = std::move(tree);
    completed = true;
  };
  provider->start(dir.path());
  ASSERT_TRUE(gate.waitUntilReached());
  // After 599 virtual seconds nothing is reported; the 600th second crosses the limit.
  time->advance(platform::seconds(599));
  MainQueue::drain();
  EXPECT_EQ(operations, 0);
  time->advance(platform::seconds(1));
  ASSERT_TRUE(MainQueue::runUntil([&] { return operations > 0; }, std::chrono::seconds(10)));
  // The blocked read, and the root's operation when it has not been marked finished yet.
  EXPECT_GE(operations, 1);
  EXPECT_LE(operations, 2);
  EXPECT_EQ(lastPath, dir / "slow");

  // After the limit, no new folders are queued, so slow/inner is in the tree but is never read.
  gate.release();  // the running read ends; its subfolders are never queued
  ASSERT_TRUE(MainQueue::runUntil([&] { return completed; }, std::chrono::seconds(30)));
  ASSERT_TRUE(root);
  auto inner = child(child(root, "slow"), "inner");
  ASSERT_TRUE(inner);
  EXPECT_FALSE(inner->children());
}

TEST_F(DiskUsageTest, StoppedScanNeverCompletesAndCanStartAgain) {
  dir.writeFile("slow/f", 10);
  auto provider = getDiskUsageProvider();
  bool completed = false;
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode>) { completed = true; };
  {
    ReadGate gate(dir / "slow");
    provider->start(dir.path());
    ASSERT_TRUE(gate.waitUntilReached());
    EXPECT_TRUE(provider->isScanning());
    // A start while a scan is running is ignored.
    provider->start(dir / "slow");  // already started: nothing happens
    provider->stop();
    EXPECT_TRUE(provider->isStopped());
    provider->stop();  // the second call does nothing
    EXPECT_TRUE(provider->isStopped());
  }
  MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(completed);
  EXPECT_TRUE(provider->isStopped());

  // The stopped provider is reused and completes a full, correct scan.
  Result again = scan(dir.path(), provider);
  ASSERT_TRUE(again.root);
  EXPECT_EQ(again.root->size(), independentTotal(dir.path()));
  EXPECT_FALSE(provider->isScanning());
}

TEST(DiskUsageStorage, HomeVolumeCapacity) {
  auto usage = getDiskUsageProvider()->systemStorageUsage();
  ASSERT_TRUE(usage);
  EXPECT_GT(usage->totalSize, 0u);
  EXPECT_LE(usage->availableSize, usage->totalSize);
  EXPECT_EQ(usage->usedSize(), usage->totalSize - usage->availableSize);
  EXPECT_EQ((SystemStorageUsageData{10, 5}.usedSize()), 0u);
}
