// The helper's remover and deletion job, driven in-process: links swapped while a
// deletion runs, hard links and sparse files under the shredder, special files, a
// very deep tree, pause, resume and stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "helper/deletion_job.h"
#include "helper/root_remover.h"
#include "helper/script_runner.h"
#include "tests/support/temp_dir.h"

namespace tw::helper {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which the
// polling loops further down use to mean "not written yet".
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records the job's reports; hooks let a test act at a given moment.
struct Recorder final : TWHelperDelegate {
  // Guards every field below. The job reports from its own thread, so each test takes this lock
  // before reading the fields.
  std::mutex mutex;
  std::condition_variable cv;
  // Each path with its success flag, in report order. Tests compare the whole vector, so order and
  // count both matter.
  std::vector<std::pair<std::string, bool>> deleted;
  // Paths announced as about to be deleted, recorded before the hook runs.
  std::vector<std::string> current;
  int scripts = 0;
  int completions = 0;
  // Runs on the job's thread after the lock is released. It may therefore pause or stop the job,
  // or rename files, while waiters are still able to evaluate their predicates.
  std::function<void(const std::string&)> onDeleting;
  // Receives the running launch count: 1 for the first script, 2 for the second, and so on.
  std::function<void(int)> onScript;

  void helperDeletedAt(const std::string& path, bool ok) override {
    std::lock_guard lock(mutex);
    deleted.emplace_back(path, ok);
  }
  void helperLaunchedScript() override {
    // The count is read under the lock, so the hook gets a stable number even if another launch is
    // reported meanwhile.
    int n;
    {
      std::lock_guard lock(mutex);
      n = ++scripts;
    }
    if (onScript) onScript(n);
    cv.notify_all();
  }
  void helperDeletingAt(const std::string& path) override {
    {
      std::lock_guard lock(mutex);
      current.push_back(path);
    }
    if (onDeleting) onDeleting(path);
    cv.notify_all();
  }
  void helperDeletionCompleted() override {
    std::lock_guard lock(mutex);
    ++completions;
    cv.notify_all();
  }
  // Evaluates the predicate with the mutex held, so predicates may read the fields directly. Gives
  // up after 20 seconds and returns false, which lets ASSERT_TRUE fail instead of hanging.
  bool waitFor(const std::function<bool()>& predicate) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), predicate);
  }
};

// The expected reports put "first" before "a/b/x". The swap therefore happens before the job
// reaches a/b/x, and a/b/x must be refused as a failure rather than removed through the link.
TEST(RootRemover, AParentSwappedForALinkBetweenRequestAndRemovalIsRefused) {
  test::TempDir root;
  root.writeFile("outside/x", "keep");
  root.writeFile("a/b/x", "mine");
  root.writeFile("first", "1");
  auto recorder = std::make_shared<Recorder>();
  // While the first path is removed, the user swaps the folder above the second.
  std::atomic<bool> swapped{false};
  recorder->onDeleting = [&](const std::string& path) {
    // exchange lets the swap happen only once, even if "first" is announced again.
    if (path != root / "first" || swapped.exchange(true)) return;
    // The real folder moves aside and a link to "outside" takes its name, so a/b/x now resolves to
    // outside/x.
    fs::rename(root / "a/b", root / "a/b.moved");
    fs::create_directory_symlink(root / "outside", root / "a/b");
  };
  auto job = std::make_shared<DeletionJob>(std::vector<std::string>{root / "a/b/x", root / "first"},
                                           std::vector<std::string>{}, false, recorder);
  job->start();
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->completions > 0; }));
  ASSERT_TRUE(swapped.load());
  // Both files keep their content: the link was not followed, and the refusal left the real file
  // alone too.
  EXPECT_EQ(readAll(root / "outside/x"), "keep") << "the link was followed";
  EXPECT_EQ(readAll(root / "a/b.moved/x"), "mine");
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->deleted, (std::vector<std::pair<std::string, bool>>{{root / "first", true}, {root / "a/b/x", false}}));
}

TEST(RootRemover, LinksAboveTheTargetAreRefusedAndTheLastLinkIsRemovedNotFollowed) {
  test::TempDir root;
  root.writeFile("outside/dir/file", "keep");
  fs::create_directory_symlink(root / "outside", root / "link");
  int error = 0;
  // A link in the middle of the path fails with ELOOP.
  EXPECT_EQ(removePath(root / "link/dir", {}, &error), RemoveResult::failed);
  EXPECT_EQ(error, ELOOP);
  EXPECT_EQ(removePath(root / "link/dir/file", {}, &error), RemoveResult::failed);
  EXPECT_EQ(removePath(root.path() + "/outside/../outside/dir", {}, &error), RemoveResult::failed);
  EXPECT_EQ(error, EINVAL) << "'..' is refused";
  EXPECT_TRUE(fs::exists(root / "outside/dir/file"));
  // Naming the link itself removes only the link; its target keeps its files.
  EXPECT_EQ(removePath(root / "link", {}), RemoveResult::done);
  EXPECT_FALSE(fs::is_symlink(root / "link"));
  EXPECT_TRUE(fs::exists(root / "outside/dir/file"));
  // A path that no longer exists counts as done, not as failed.
  EXPECT_EQ(removePath(root / "missing/below", {}), RemoveResult::done) << "gone already";
}

TEST(RootRemover, TheRootFolderAndTopLevelFoldersAreRefusedHoweverSpelled) {
  // Resolving the parent refuses them before anything is opened: no real removal is
  // ever tried on them.
  for (const std::string refused : {"/", "//.", "/./", "/usr", "/usr/", "//usr", "/./usr", "/home//", "relative",
                                    "/usr/../usr/lib"}) {
    std::string name;
    // Clearing errno keeps a value left by an earlier call from satisfying the check below.
    errno = 0;
    EXPECT_EQ(openParentNoFollow(refused, name), -1) << refused;
    EXPECT_EQ(errno, EINVAL) << refused;
  }
  std::string name;
  // On success it returns a descriptor of the parent folder and puts the last component in name.
  // The caller must close that descriptor.
  int fd = openParentNoFollow("/usr/lib", name);
  EXPECT_GE(fd, 0) << "a folder below a top-level one is resolved";
  EXPECT_EQ(name, "lib");
  if (fd >= 0) close(fd);
}

TEST(RootRemover, ShreddingLeavesTheDataOfOtherHardLinksAlone) {
  test::TempDir root;
  std::string original(100000, 'A');
  root.writeFile("shared/name", original);
  fs::create_hard_link(root / "shared/name", root / "other-name");
  RemoveOptions options;
  options.shred = true;
  // Shredding the folder removes its name for the inode. The other hard link must still read the
  // 100000 'A' bytes unchanged.
  EXPECT_EQ(removePath(root / "shared", options), RemoveResult::done);
  EXPECT_FALSE(fs::exists(root / "shared"));
  EXPECT_EQ(readAll(root / "other-name"), original);
}

TEST(RootRemover, ShreddingOverwritesOnlyTheAllocatedRangesOfASparseFile) {
  test::TempDir root;
  std::string path = root / "sparse";
  // 64 << 20 is 64 MiB. Writing 4096 bytes there and at offset 0 leaves a hole of almost 64 MiB
  // between the two written ranges.
  constexpr off_t kHole = 64 << 20;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::string data(4096, 'D');
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), kHole), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  // fsync makes the allocation settle before fstat counts the blocks.
  fsync(fd);
  struct stat before {};
  fstat(fd, &before);
  RemoveOptions options;
  options.shred = true;
  EXPECT_EQ(removePath(path, options), RemoveResult::done);
  EXPECT_FALSE(fs::exists(path));
  // The descriptor still reaches the shredded inode.
  struct stat after {};
  fstat(fd, &after);
  // st_blocks counts 512-byte units. Filling the 64 MiB hole would add about 131072 blocks, far
  // beyond the 16-block (8 KiB) slack allowed here.
  EXPECT_LE(after.st_blocks, before.st_blocks + 16) << "holes were filled";
  std::string head(4096, '\0'), tail(4096, '\0');
  pread(fd, head.data(), head.size(), 0);
  pread(fd, tail.data(), tail.size(), kHole);
  // Both allocated ranges must no longer hold the original 'D' bytes.
  EXPECT_NE(head, data);
  EXPECT_NE(tail, data);
  close(fd);
}

// A file under the user lock (immutable) goes, whether deleted or shredded: the flag
// is cleared through a descriptor of the file itself. An append-only file, or one
// with both flags, keeps them and fails with EPERM.
TEST(RootRemover, OnlyTheUserLockIsClearedFromAFile) {
  // Each case runs twice, plain and then shredding, each time in a fresh TempDir.
  for (bool shred : {false, true}) {
    test::TempDir root;
    const std::string immutable = root.writeFile("tree/immutable", std::string(5000, 'I'));
    const std::string appendOnly = root.writeFile("append-only", std::string(5000, 'A'));
    const std::string both = root.writeFile("both", std::string(5000, 'B'));
    auto chattr = [](const std::string& flags, const std::string& path) {
      // Success means chattr exited with status 0. Its error output is discarded so that a skip
      // stays quiet.
      return std::system(("/usr/bin/chattr " + flags + " '" + path + "' 2>/dev/null").c_str()) == 0;
    };
    // Declared after root, so its destructor runs first and clears both flags recursively. TempDir
    // can then delete whatever is left.
    struct Unlock {
      std::string path;
      ~Unlock() { [[maybe_unused]] int rc = std::system(("/usr/bin/chattr -R -i -a '" + path + "' 2>/dev/null").c_str()); }
    } unlock{root.path()};
    // If any flag cannot be set, the whole test is skipped rather than run without locks.
    if (!chattr("+i", immutable) || !chattr("+a", appendOnly) || !chattr("+a", both) || !chattr("+i", both)) {
      GTEST_SKIP() << "this file system has no lock flags, or they need root";
    }
    RemoveOptions options;
    options.shred = shred;
    int error = 0;
    // The folder holding the immutable file must go entirely. The error code is printed to help
    // diagnose a failure.
    EXPECT_EQ(removePath(root / "tree", options, &error), RemoveResult::done) << shred << " " << error;
    EXPECT_FALSE(fs::exists(root / "tree")) << shred;
    // Both the append-only file and the file with both flags must fail with EPERM and keep their
    // full 5000 bytes.
    for (const std::string& locked : {appendOnly, both}) {
      EXPECT_EQ(removePath(locked, options, &error), RemoveResult::failed) << shred << " " << locked;
      EXPECT_EQ(error, EPERM) << shred << " " << locked;
    }
    EXPECT_EQ(readAll(appendOnly), std::string(5000, 'A')) << shred;
    EXPECT_EQ(readAll(both), std::string(5000, 'B')) << shred;
  }
}

TEST(RootRemover, AFileBoundInsideATreeIsNeverWrittenTo) {
  // A bind-mounted file shows the mounted file under its name: shredding it would
  // overwrite data that lives outside the tree.
  test::TempDir outside, root;
  const std::string keep = outside.writeFile("keep", "outside data");
  root.writeFile("tree/file", "x");
  const std::string mountPoint = root.writeFile("tree/mounted", "");
  // Bind mounts need root and mount rights. Without either, the test is skipped.
  if (geteuid() != 0 || mount(keep.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here (needs root and mount rights)";
  }
  // Declared after both TempDirs, so the mount is detached before they delete their folders.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  RemoveOptions options;
  options.shred = true;
  // The refusal with EXDEV must hold whether the walk meets the mounted file inside the tree or
  // the file is named directly.
  for (const std::string& given : {root / "tree", mountPoint}) {
    int error = 0;
    EXPECT_EQ(removePath(given, options, &error), RemoveResult::failed) << given;
    EXPECT_EQ(error, EXDEV) << given;
  }
  EXPECT_EQ(readAll(keep), "outside data");
}

TEST(RootRemover, SpecialFilesAreRemovedButNeverOpenedForWriting) {
  test::TempDir root;
  root.makeDir("tree");
  ASSERT_EQ(mkfifo((root / "tree/fifo").c_str(), 0644), 0);
  // Character device 1,3 is created with mknod, which needs root for the ASSERT to pass.
  ASSERT_EQ(mknod((root / "tree/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = root / "tree/sock";
  // No terminator is copied. The zero-initialized addr supplies the trailing zero byte.
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  root.writeFile("tree/file", 1000);

  // Asked to overwrite a name that turned into a FIFO or a device after it was
  // looked at as a regular file: refused without opening it.
  struct stat regular {};
  // The stat of a genuine regular file is handed over as what the caller believed it saw. The
  // function must check the name it actually opens against it and refuse the FIFO and the device.
  lstat((root / "tree/file").c_str(), &regular);
  int dirFd = open((root / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_FALSE(overwriteAllocatedRanges(dirFd, "fifo", regular));
  EXPECT_FALSE(overwriteAllocatedRanges(dirFd, "null", regular));
  close(dirFd);

  RemoveOptions options;
  options.shred = true;
  // Shredding the whole tree must still remove the FIFO, the device and the socket, without
  // writing to them.
  EXPECT_EQ(removePath(root / "tree", options), RemoveResult::done);
  EXPECT_FALSE(fs::exists(root / "tree"));
  // The socket is closed only after its bound name has been removed along with the tree.
  close(sock);
}

TEST(RootRemover, ATreeTenThousandLevelsDeepIsRemoved) {
  // In memory when possible: on a disk that discards freed blocks, 10,000 folder
  // removals are slow for reasons that have nothing to do with the walk.
  char pattern[] = "/dev/shm/tidewell-deep-XXXXXX";
  // mkdtemp fills in the X's in place. If /dev/shm is unavailable, folder stays empty and the
  // fallback TempDir is used.
  std::string folder = mkdtemp(pattern) ? pattern : "";
  test::TempDir fallback;
  std::string base = folder.empty() ? fallback.path() : folder;
  // Removes only the /dev/shm folder itself, once the tree below it is gone. The fallback TempDir
  // cleans up on its own.
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      if (!folder.empty()) rmdir(folder.c_str());
    }
  } cleanup{folder};
  // Each level is created relative to the previous descriptor, so no full path is ever formed. Ten
  // thousand "/d" segments come to 20000 characters, beyond PATH_MAX.
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    // A file is created at levels 0, 1000, …, 9000, ten files in all.
    if (i % 1000 == 0) close(openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  close(fd);
  std::atomic<int> entries{0};
  RemoveOptions options;
  options.onEntry = [&](const std::string&) { ++entries; };
  int error = 0;
  EXPECT_EQ(removePath(base + "/d", options, &error), RemoveResult::done) << error;
  EXPECT_FALSE(fs::exists(base + "/d"));
  // onEntry fires once per entry: 10000 folders plus 10 files gives 10010.
  EXPECT_EQ(entries.load(), 10000 + 10);
}

TEST(RootRemover, ATreeDeeperThanTheDescriptorLimitIsRemoved) {
  // Climbing back out of 800 levels with 128 descriptors: the folders closed for the
  // budget must come back one at a time, not all at once.
  test::TempDir root;
  int fd = open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The loop stops if a level fails to open. The ASSERT after it then catches the failure.
  for (int i = 0; i < 800 && fd >= 0; ++i) {
    mkdirat(fd, "d", 0755);
    close(openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  close(fd);
  // Each limit in a child of its own: 128 above the walk's budget, 48 below it.
  for (rlim_t descriptors : {rlim_t{128}, rlim_t{48}}) {
    const std::string copy = root / ("d" + std::to_string(descriptors));
    // Each child gets its own copy of the tree, so the second run does not find it already
    // removed.
    fs::copy(root / "d", copy, fs::copy_options::recursive);
    pid_t pid = fork();
    if (pid == 0) {
      rlimit limit{descriptors, descriptors};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
      int error = 0;
      // The exit code is 0 when done, 2 if the limit could not be set, and otherwise 100 plus the
      // errno. This lets WEXITSTATUS show why the removal failed.
      _exit(removePath(copy, {}, &error) == RemoveResult::done ? 0 : 100 + error);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << descriptors;
    EXPECT_FALSE(fs::exists(copy)) << descriptors;
  }
}

TEST(RootRemover, AFolderReplacedWhileTheWalkIsAwayIsNotFollowed) {
  // Deeper than the folders kept open: climbing back reopens by name and checks the
  // inode, so a folder swapped meanwhile stops the walk instead of redirecting it.
  test::TempDir root;
  std::string deep = "t";
  // Eighty levels of "/d". With the temporary root in front, the leaf's path runs past 150
  // characters, which is what the hook keys on to fire at the bottom of the tree.
  for (int i = 0; i < 80; ++i) deep += "/d";
  root.writeFile(deep + "/leaf", "x");
  root.writeFile("t/d/sibling", "x");
  root.writeFile("outside/sibling", "keep");
  std::atomic<bool> swapped{false};
  RemoveOptions options;
  options.onEntry = [&](const std::string& path) {
    if (path.size() > 150 && path.ends_with("/leaf") && !swapped.exchange(true)) {
      // t/d is replaced by a link to "outside", which holds its own "sibling". If the walk climbed
      // back through the link, it would delete outside/sibling.
      fs::rename(root / "t/d", root / "moved");
      fs::create_directory_symlink(root / "outside", root / "t/d");
    }
  };
  EXPECT_EQ(removePath(root / "t", options), RemoveResult::failed);
  EXPECT_TRUE(swapped.load());
  EXPECT_EQ(readAll(root / "outside/sibling"), "keep");
}

TEST(RootRemover, AFolderBoundInsideATreeIsNeverEntered) {
  // A bind mount keeps its source's device number: only the mount identity tells.
  test::TempDir outside, root;
  root.writeFile("tree/file", "x");
  auto keep = outside.writeFile("data/keep", "keep");
  auto mountPoint = root.makeDir("tree/mounted");
  // A folder from outside is bind-mounted into the tree. The walk must stop with EXDEV instead of
  // deleting "keep" below the mount.
  if (geteuid() != 0 || mount((outside / "data").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here (needs root and mount rights)";
  }
  int error = 0;
  EXPECT_EQ(removePath(root / "tree", {}, &error), RemoveResult::failed);
  EXPECT_EQ(error, EXDEV);
  EXPECT_EQ(readAll(keep), "keep");
  // Reached even when the checks above fail, since EXPECT does not return early.
  umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST(DeletionJobTest, PauseResumeAndStopInTheMiddle) {
  test::TempDir root;
  for (int i = 0; i < 300; ++i) root.writeFile("big/f" + std::to_string(i), 10);
  root.writeFile("small", 1);
  auto recorder = std::make_shared<Recorder>();
  std::shared_ptr<DeletionJob> job;
  std::atomic<int> pauses{0};
  // Pauses only the first time "big" is announced. The resumed job announces it again, and
  // fetch_add keeps it from pausing twice.
  recorder->onDeleting = [&](const std::string& path) {
    if (path == root / "big" && pauses.fetch_add(1) == 0) job->pause();
  };
  job = std::make_shared<DeletionJob>(std::vector<std::string>{root / "small", root / "big"}, std::vector<std::string>{},
                                      false, recorder);
  job->start();
  ASSERT_TRUE(recorder->waitFor([&] { return !recorder->current.empty(); }));
  // Gives the paused job time to report anything it wrongly would. Nothing, not even completion,
  // may be reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->completions, 0) << "a pause reports nothing";
    EXPECT_TRUE(recorder->deleted.empty());
  }
  EXPECT_TRUE(fs::exists(root / "big"));
  // start on a paused job resumes it. The expected reports list big before small, each as a
  // success.
  job->start();  // resume: the same top-level path again
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->completions > 0; }));
  {
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->deleted, (std::vector<std::pair<std::string, bool>>{{root / "big", true}, {root / "small", true}}));
  }

  // A stop while shredding lands between files: the file being shredded is finished
  // and removed, every other file is left whole.
  std::string content(50000, 'S');
  for (int i = 0; i < 20; ++i) root.writeFile("shred/f" + std::to_string(i), content);
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  RemoveOptions options;
  options.shred = true;
  options.shouldStop = [&] { return stop.load(); };
  options.onEntry = [&](const std::string& path) {
    // Stop is raised while the fifth file is being entered. That file is finished and removed, so
    // 20 − 5 = 15 files are left, each with its full 50000 bytes.
    if (path.find("/shred/f") != std::string::npos && ++seen == 5) stop = true;
  };
  // The stop makes the removal return interrupted rather than done or failed.
  EXPECT_EQ(removePath(root / "shred", options), RemoveResult::interrupted);
  int left = 0;
  for (const auto& entry : fs::directory_iterator(root / "shred")) {
    ++left;
    EXPECT_EQ(readAll(entry.path()), content);
  }
  EXPECT_EQ(left, 15);

  // A stopped job reports completion once, launches no script and reports no path.
  auto second = std::make_shared<Recorder>();
  std::shared_ptr<DeletionJob> stopped;
  // Stops the job as soon as its only path is announced, before anything below it is removed.
  second->onDeleting = [&](const std::string& path) {
    if (path == root / "shred") stopped->stop();
  };
  // One script, "true", is both requested and listed in RootCommands. The expectations below show
  // that a stop before the end launches none.
  stopped = std::make_shared<DeletionJob>(std::vector<std::string>{root / "shred"}, std::vector<std::string>{"true"},
                                          true, second, RootCommands{"true"});
  stopped->start();
  ASSERT_TRUE(second->waitFor([&] { return second->completions > 0; }));
  // A short extra wait so that a second, late completion would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(second->mutex);
  EXPECT_EQ(second->completions, 1);
  EXPECT_EQ(second->scripts, 0);
  EXPECT_TRUE(second->deleted.empty()) << "the stopped path is not reported";
  EXPECT_TRUE(fs::exists(root / "shred"));
}

TEST(DeletionJobTest, EachScriptRunsOnceAcrossPauseAndResume) {
  test::TempDir root;
  std::string log = root / "runs";
  std::vector<std::string> scripts;
  // Each script appends its number as one line to the log.
  for (int i = 1; i <= 3; ++i) scripts.push_back("echo " + std::to_string(i) + " >> '" + log + "'");
  auto recorder = std::make_shared<Recorder>();
  std::shared_ptr<DeletionJob> job;
  recorder->onScript = [&](int n) {
    // Pausing right after the first launch tests that resuming does not launch that script again.
    if (n == 1) job->pause();
  };
  job = std::make_shared<DeletionJob>(std::vector<std::string>{}, scripts, false, recorder,
                                      RootCommands(scripts.begin(), scripts.end()));
  job->start();
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->scripts >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Resumes the paused job. Exactly three launches must be reported by completion.
  job->start();
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->completions > 0; }));
  {
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->scripts, 3);
  }
  // The scripts run detached: wait for their lines.
  for (int i = 0; i < 200 && readAll(log).size() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string runs = readAll(log);
  std::multiset<std::string> lines;
  std::istringstream in(runs);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  // A multiset ignores the order of the detached runs but still exposes a duplicate or a missing
  // line.
  EXPECT_EQ(lines, (std::multiset<std::string>{"1", "2", "3"})) << runs;
}

TEST(ScriptRunner, ScriptsGetAFixedEnvironmentAndNoInheritedDescriptors) {
  test::TempDir root;
  setenv("TW_INSTALLER_SECRET", "leaked", 1);
  // Left open across exec on purpose. If the launcher did not close it, its number would appear in
  // the child's descriptor listing.
  int inherited = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(inherited, 3);
  std::string out = root / "out";
  ASSERT_TRUE(launchScript("env > '" + out + ".env'; ls /proc/self/fd > '" + out + ".fd'", 1));
  for (int i = 0; i < 200 && readAll(out + ".fd").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(inherited);
  unsetenv("TW_INSTALLER_SECRET");
  std::string env = readAll(out + ".env");
  EXPECT_EQ(env.find("TW_INSTALLER_SECRET"), std::string::npos) << env;
  // The trailing newline makes each fixed value match a whole line at its end in the env output.
  EXPECT_NE(env.find(std::string(kFixedPath) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find(std::string(kFixedLang) + "\n"), std::string::npos) << env;
  std::set<std::string> fds;
  std::istringstream in(readAll(out + ".fd"));
  for (std::string fd; in >> fd;) fds.insert(fd);
  // Only 0, 1 and 2 plus the descriptor ls holds open on /proc/self/fd may appear. Any extra
  // number means an inherited descriptor leaked.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"})) << "the standard ones and the listing's own";
}

}  // namespace
}  // namespace tw::helper
