// The user-level removal against trees that fight back: other file systems and files
// bound inside a tree, trees deeper than the descriptor limit and paths longer than
// PATH_MAX, read-only files of the user's own, and a stop racing the walk or a shred.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/removal/tree_removal.h"
#include "core/removal/tw_file_deleter.h"
#include "platform/dispatch.h"
#include "platform/file_flags.h"
#include "platform/file_overwrite.h"
#include "tests/core/removal/removal_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;
using namespace tw;
using tw::test::exists;
using tw::test::readAll;
using tw::test::TempDir;
using tw::test::waitUntil;

namespace {

// Runs `body` in a forked child (optionally as uid/gid 65534); true when it exited 0.
bool inChild(const std::function<bool()>& body, bool asNobody = false) {
  pid_t pid = fork();
  if (pid == 0) {
    if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Creates `depth` nested folders named "d" under `base` through descriptors (the
// full path may exceed PATH_MAX); a file "leaf" at the bottom. Returns the leaf's path.
std::string makeDeepTree(const std::string& base, int depth) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = base;
  for (int i = 0; i < depth && fd >= 0; ++i) {
    mkdirat(fd, "d", 0755);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/d";
  }
  if (fd >= 0) {
    close(openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    close(fd);
  }
  return path + "/leaf";
}

struct Mount {
  std::string target;
  bool mounted = false;
  Mount(const std::string& source, const std::string& at) : target(at) {
    mounted = geteuid() == 0 && mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~Mount() {
    if (mounted) umount2(target.c_str(), MNT_DETACH);
  }
};

bool setImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  bool ok = fd >= 0 && platform::setImmutable(fd, on);
  if (fd >= 0) close(fd);
  return ok;
}

bool isImmutable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  auto flags = fd >= 0 ? platform::lockFlags(fd) : std::nullopt;
  if (fd >= 0) close(fd);
  return flags && flags->immutable;
}

}  // namespace

TEST(HostileTrees, AFileBoundInsideATreeIsNeverWrittenToNorUnlocked) {
  // A bind-mounted file shows the mounted file under its name: overwriting it or
  // clearing its flags would change data that lives outside the tree.
  TempDir outside, dir;
  auto keep = outside.writeFile("keep", "outside data");
  dir.writeFile("tree/file", "x");
  auto mountPoint = dir.writeFile("tree/mounted", "");
  Mount bound(keep, mountPoint);
  if (!bound.mounted) GTEST_SKIP() << "cannot bind-mount here (needs root and mount rights)";
  removal::RemovalOptions shred;
  shred.shred = true;
  for (const std::string& given : {dir / "tree", mountPoint}) {
    int error = 0;
    EXPECT_EQ(removal::removePath(given, shred, &error), removal::RemovalResult::failed) << given;
    EXPECT_EQ(error, EXDEV) << given;
  }
  EXPECT_FALSE(ShredFile(mountPoint));
  EXPECT_EQ(readAll(keep), "outside data");

  // Flags: the name under the mount is locked, and so is the mounted file. Removing
  // the name fails on its lock; the mounted file's lock stays whatever is tried.
  umount2(mountPoint.c_str(), MNT_DETACH);
  bound.mounted = false;
  struct Unlock {
    std::vector<std::string> paths;
    ~Unlock() {
      for (const auto& p : paths) setImmutable(p, false);
    }
  } unlock{{keep, mountPoint}};
  bool locked = setImmutable(mountPoint, true) && setImmutable(keep, true);
  Mount again(keep, mountPoint);
  if (!locked || !again.mounted) GTEST_SKIP() << "this file system has no immutable flag";
  EXPECT_FALSE(UnlockFolder(dir / "tree"));
  EXPECT_EQ(removal::removePath(mountPoint, {}, nullptr), removal::RemovalResult::failed);
  EXPECT_EQ(removal::removePath(dir / "tree", {}, nullptr), removal::RemovalResult::failed);
  EXPECT_TRUE(isImmutable(keep)) << "a flag was cleared through the mount";
}

TEST(HostileTrees, AFolderBoundInsideATreeIsNeverEntered) {
  // A bind mount has the device number of its source: only the mount identity tells.
  TempDir outside, dir;
  auto keep = outside.writeFile("data/keep", "keep");
  dir.writeFile("tree/file", 1);
  auto mountPoint = dir.makeDir("tree/mounted");
  Mount bound(outside / "data", mountPoint);
  if (!bound.mounted) GTEST_SKIP() << "cannot bind-mount here (needs root and mount rights)";
  int error = 0;
  EXPECT_EQ(removal::removePath(dir / "tree", {}, &error), removal::RemovalResult::failed);
  EXPECT_EQ(error, EXDEV);
  EXPECT_EQ(readAll(keep), "keep");
}

TEST(HostileTrees, DepthAndPathLengthDoNotRunOutOfDescriptors) {
  // 2,200 levels: deeper than the 256 descriptors the child may open and, at two
  // bytes a level, longer than PATH_MAX both inside the tree and as a given path.
  char pattern[] = "/dev/shm/tidewell-deep-XXXXXX";
  std::string base = mkdtemp(pattern) ? pattern : "";
  TempDir fallback;
  if (base.empty()) base = fallback.path();
  std::string leaf = makeDeepTree(base, 2200);
  ASSERT_GT(leaf.size(), static_cast<std::size_t>(PATH_MAX));
  bool ok = inChild([&] {
    rlimit limit{256, 256};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    int error = 0;
    // A given path longer than PATH_MAX, then the whole tree.
    if (removal::removePath(leaf, {}, &error) != removal::RemovalResult::done) return false;
    if (!tw::UnlockFolder(base + "/d")) return false;
    return tw::DeleteFolder(base + "/d");
  });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(exists(base + "/d"));
  if (base != fallback.path()) rmdir(base.c_str());
}

TEST(HostileTrees, ReadOnlyFilesOfTheUsersOwnAreShredded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  auto mine = dir.makeDir("mine");
  auto file = dir.writeFile("mine/object", "secret data");
  auto tree = dir.writeFile("mine/tree/pack", "secret data");
  for (const auto& p : {mine, file, tree, dir / "mine/tree"}) ASSERT_EQ(lchown(p.c_str(), 65534, 65534), 0);
  chmod(file.c_str(), 0444);
  chmod(tree.c_str(), 0400);
  EXPECT_TRUE(inChild([&] { return tw::ShredFile(file) && tw::ShredFile(dir / "mine/tree"); }, true));
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(dir / "mine/tree"));
}

TEST(HostileTrees, NothingIsRemovedAfterStopReturns) {
  // The walk is held inside its report for an entry; stop() is called from another
  // thread meanwhile. Once stop() has returned, that entry must never go.
  for (int stopAt : {1, 2, 5}) {
    TempDir dir;
    auto tree = dir.makeDir("tree");
    for (int i = 0; i < 8; ++i) dir.writeFile("tree/f" + std::to_string(i), 1);
    platform::ScopedVirtualTime time;
    auto* clock = &*time;
    auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
    auto deleter = TWFileDeleter::make({tree}, {});
    std::atomic<int> reports{0};
    std::atomic<bool> stopped{false};
    std::string held;
    std::atomic<bool> released{false};
    delegate->onCurrent = [&](const std::string& path) {
      clock->advance(platform::seconds(1));
      if (++reports != stopAt + 1) return;  // the first report is the tree itself
      held = path;
      waitUntil([&] { return released.load(); });
    };
    deleter->delegate = delegate;
    deleter->start();
    ASSERT_TRUE(waitUntil([&] { return reports.load() >= stopAt + 1; })) << stopAt;
    std::thread stopper([&] {
      deleter->stop();
      stopped = true;
    });
    // stop() may wait for the step under way, never for the held report.
    EXPECT_TRUE(waitUntil([&] { return stopped.load(); }, std::chrono::seconds(10))) << stopAt;
    released = true;
    stopper.join();
    ASSERT_TRUE(delegate->waitCompleted()) << stopAt;
    EXPECT_TRUE(exists(held)) << stopAt << " " << held;
    EXPECT_EQ(delegate->completionCount(), 1);
    EXPECT_TRUE(delegate->deletedSnapshot().empty());
  }
}

TEST(HostileTrees, APauseDuringAShredIsHeardBeforeTheFileIsDone) {
  // The file's volume is frozen, so its overwrite is held before its first write
  // reaches the volume; the job is paused meanwhile and the volume thawed. The
  // overwrite notices at its next chunk: the file stays, nothing is reported, and a
  // stop then ends the job once.
  TempDir dir;
  std::string image = dir / "volume.img", volume = dir.makeDir("volume");
  std::string make = "truncate -s 64M '" + image + "' && /usr/sbin/mkfs.ext4 -q -F '" + image +
                     "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + volume + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop volume here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{volume};
  const std::string original(8 * platform::kOverwriteChunk, 'P');
  const std::string file = volume + "/big";
  { std::ofstream(file, std::ios::binary) << original; }
  struct Frozen {
    int fd;
    bool frozen = false;
    ~Frozen() {
      if (frozen) ioctl(fd, FITHAW, 0);
      close(fd);
    }
  } frozen{open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (frozen.fd < 0 || ioctl(frozen.fd, FIFREEZE, 0) != 0) GTEST_SKIP() << "cannot freeze the volume";
  frozen.frozen = true;

  auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
  std::atomic<bool> reached{false};
  delegate->onCurrent = [&](const std::string& path) { reached = reached || path == file; };
  auto deleter = TWFileDeleter::make({file}, {});
  deleter->isShredder = true;
  deleter->delegate = delegate;
  deleter->start();
  ASSERT_TRUE(waitUntil([&] { return reached.load(); }));
  deleter->pause();
  ASSERT_EQ(ioctl(frozen.fd, FITHAW, 0), 0);
  frozen.frozen = false;
  deleter->stop();  // returns once the step under way has ended
  ASSERT_TRUE(delegate->waitCompleted());
  EXPECT_EQ(delegate->completionCount(), 1);
  EXPECT_TRUE(delegate->deletedSnapshot().empty());
  EXPECT_TRUE(exists(file)) << "the overwrite ran to its end";
}
