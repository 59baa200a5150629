// The user-level file deleter: order and reports, links and link swaps, refusals,
// bundles, lock flags, throttling, pause/stop and scripts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/removal/tree_removal.h"
#include "core/removal/tw_file_deleter.h"
#include "platform/dispatch.h"
#include "platform/file_flags.h"
#include "tests/core/removal/removal_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw;
using tw::test::exists;
using tw::test::readAll;
using tw::test::runFileDeleter;
using tw::test::TempDir;

namespace {

// Sets the immutable (and optionally append-only) flag; false where unsupported.
bool lock(const std::string& path, bool appendOnly = false) {
  // Append-only first: an immutable file takes no further flags.
  if (appendOnly && std::system(("/usr/bin/chattr +a '" + path + "' 2>/dev/null").c_str()) != 0) return false;
  // Opened read-only and non-blocking, so folders can be locked too; the flag is set through the
  // descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = platform::setImmutable(fd, true);
  close(fd);
  return ok;
}

// Clears both flags recursively so TempDir can delete the folder. The exit status is ignored
// because the flags may not exist at all.
void unlockForCleanup(const std::string& path) {
  std::string chattr = "/usr/bin/chattr -R -i -a '" + path + "' 2>/dev/null";
  [[maybe_unused]] int rc = std::system(chattr.c_str());
}

}  // namespace

TEST(TWFileDeleter, PathsGoFromLastToFirstWithOneReportEach) {
  TempDir dir;
  auto a = dir.writeFile("a", 3);
  auto b = dir.makeDir("b");
  dir.writeFile("b/inner/x", 10);
  auto c = dir.writeFile("c", 1);
  auto missing = dir / "never-existed";
  // Paths are handled from last to first. The missing path counts as a success with error 0.
  auto delegate = runFileDeleter({a, b, missing, c});
  std::vector<std::pair<std::string, int>> expected = {{c, 0}, {missing, 0}, {b, 0}, {a, 0}};
  EXPECT_EQ(delegate->deleted, expected);
  EXPECT_EQ(delegate->completions, 1);
  EXPECT_FALSE(exists(a) || exists(b) || exists(c));
}

TEST(TWFileDeleter, EmptyJobCompletesRightAfterStart) {
  auto delegate = runFileDeleter({});
  EXPECT_EQ(delegate->completions, 1);
  EXPECT_TRUE(delegate->deleted.empty());
}

TEST(TWFileDeleter, EmptyRelativeAndDotPathsAreRefusedAndNothingIsRemoved) {
  TempDir dir;
  dir.writeFile("keep/file", 4);
  auto previous = fs::current_path();
  // With the current folder inside dir, "keep" and "keep/file" would name real files if relative
  // paths were accepted. All five are reported with EINVAL, including the absolute ones that
  // contain "." or ".." parts.
  fs::current_path(dir.path());
  auto delegate = runFileDeleter({"", "keep", "keep/file", dir / "keep/../keep", dir / "keep/./file"});
  // The old current folder is restored before any assertion can end the test.
  fs::current_path(previous);
  ASSERT_EQ(delegate->deleted.size(), 5u);
  for (const auto& [path, error] : delegate->deleted) EXPECT_EQ(error, EINVAL) << path;
  EXPECT_TRUE(exists(dir / "keep/file"));
}

TEST(TWFileDeleter, TheRootFolderIsRefusedHoweverSpelledBeforeAnythingIsTouched) {
  // Checked on the pure refusal: a real removal is never tried on "/".
  for (const std::string refused : {"/", "//", "///", "/.", "/./", "/..", "/tmp/..", ""}) {
    // A non-empty reason means refused. "/a/..b" is accepted below because "..b" is an ordinary
    // name, not a dot part.
    EXPECT_FALSE(removal::refusalReason(refused).empty()) << refused;
  }
  EXPECT_NE(removal::refusalReason("relative/x").find("relative"), std::string::npos);
  EXPECT_NE(removal::refusalReason("/").find("root"), std::string::npos);
  for (const std::string accepted : {"/tmp/x", "/a/.hidden", "/a/..b"}) {
    EXPECT_EQ(removal::refusalReason(accepted), "") << accepted;
  }
}

TEST(TWFileDeleter, LinksAreRemovedAsLinksAndTheirTargetsStay) {
  TempDir outside, dir;
  auto target = outside.writeFile("precious/data", "keep me");
  auto tree = dir.makeDir("tree");
  fs::create_directory_symlink(outside / "precious", dir / "tree/dirlink");
  fs::create_symlink(target, dir / "tree/filelink");
  fs::create_symlink(dir / "nowhere", dir / "tree/dangling");
  fs::create_directory_symlink(outside / "precious", dir / "toplink");
  // Links inside the tree and a link given directly are all removed with error 0, while their
  // shared target keeps its content.
  auto delegate = runFileDeleter({tree, dir / "toplink"});
  for (const auto& [path, error] : delegate->deleted) EXPECT_EQ(error, 0) << path;
  EXPECT_FALSE(exists(tree));
  EXPECT_FALSE(exists(dir / "toplink"));
  EXPECT_EQ(readAll(target), "keep me");
}

TEST(TWFileDeleter, AFolderSwappedForALinkAfterListingIsNotFollowed) {
  TempDir outside, dir;
  auto victim = outside.writeFile("victim/keep", "untouched");
  auto tree = dir.makeDir("tree");
  for (int i = 0; i < 8; ++i) {
    dir.writeFile("tree/file" + std::to_string(i), 1);
    dir.writeFile("tree/sub" + std::to_string(i) + "/inner", 1);
  }
  auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
  bool swapped = false;
  platform::ScopedVirtualTime time;
  auto* clock = &*time;
  // Each report moves virtual time one second so it passes the throttle. At the first report for
  // an entry inside the tree, the tree has been listed, and every subfolder still on disk is
  // replaced by a link to victim.
  delegate->onCurrent = [&](const std::string& path) {
    clock->advance(platform::seconds(1));  // every report passes the throttle
    if (swapped || path == tree) return;
    // The first entry of the tree is being removed: its folder has been listed.
    swapped = true;
    for (int i = 0; i < 8; ++i) {
      std::string sub = tree + "/sub" + std::to_string(i);
      // The error_code overloads keep failures in the swap from throwing out of the callback.
      std::error_code ec;
      if (!fs::is_directory(fs::symlink_status(sub, ec))) continue;
      fs::rename(sub, outside / ("moved" + std::to_string(i)), ec);
      fs::create_directory_symlink(outside / "victim", sub, ec);
    }
  };
  auto deleter = TWFileDeleter::make({tree}, {});
  deleter->delegate = delegate;
  deleter->start();
  ASSERT_TRUE(delegate->waitCompleted());
  EXPECT_TRUE(swapped);
  EXPECT_EQ(readAll(victim), "untouched");
  // The tree is still reported once, and victim's file is untouched, so the swapped-in links were
  // not followed.
  EXPECT_EQ(delegate->deleted.size(), 1u);
}

TEST(TWFileDeleter, CaseTwinsAndNonUTF8NamesAreTreatedAsDistinctBytes) {
  TempDir dir;
  auto lower = dir.writeFile("twins/report", "lower");
  auto upper = dir.writeFile("twins/Report", "upper");
  // A name that is not valid UTF-8 is still removed with its contents, as raw bytes.
  std::string odd = dir / "odd-\xff\xfe-name";
  fs::create_directory(odd);
  std::ofstream(odd + "/inner-\x80") << "x";
  auto delegate = runFileDeleter({lower, odd});
  EXPECT_FALSE(exists(lower));
  // Only the lowercase twin was listed; its uppercase twin stays, so names are compared as exact
  // bytes.
  EXPECT_EQ(readAll(upper), "upper");
  EXPECT_FALSE(exists(odd));
  for (const auto& [path, error] : delegate->deleted) EXPECT_EQ(error, 0);
}

TEST(TWFileDeleter, BundlesAreRemovedWholeWithoutVisitingTheirContents) {
  TempDir dir;
  auto tree = dir.makeDir("tree");
  dir.writeFile("tree/deep/Tool.app/Contents/MacOS/Tool", 8);
  dir.writeFile("tree/deep/Tool.app/Contents/Info.plist", 8);
  dir.writeFile("tree/deep/sibling", 2);
  auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
  platform::ScopedVirtualTime time;
  auto* clock = &*time;
  delegate->onCurrent = [clock](const std::string&) { clock->advance(platform::seconds(1)); };
  auto deleter = TWFileDeleter::make({tree}, {});
  deleter->delegate = delegate;
  deleter->start();
  ASSERT_TRUE(delegate->waitCompleted());
  EXPECT_FALSE(exists(tree));
  auto& current = delegate->current;
  EXPECT_NE(std::find(current.begin(), current.end(), tree + "/deep/Tool.app"), current.end());
  EXPECT_NE(std::find(current.begin(), current.end(), tree + "/deep/sibling"), current.end());
  // The bundle appears as one current path, and no path inside it is ever reported.
  for (const auto& path : current) EXPECT_EQ(path.find("Tool.app/"), std::string::npos) << path;
}

TEST(TWFileDeleter, CurrentPathReportsAreThrottledTo30Milliseconds) {
  TempDir dir;
  auto tree = dir.makeDir("tree");
  for (int i = 0; i < 5; ++i) dir.writeFile("tree/f" + std::to_string(i), 1);
  platform::ScopedVirtualTime time;  // time stands still: only the first report passes
  auto delegate = runFileDeleter({tree});
  // With virtual time frozen, only the tree's own report passes.
  EXPECT_EQ(delegate->current, std::vector<std::string>{tree});


  // Directly: reports 20 ms apart are dropped, 31 ms apart pass.
  struct Probe : TWFileDeleter {
    // Exposes the protected updateCurrentPath for direct calls.
    Probe() : TWFileDeleter({}, {}) {}
    using TWFileDeleter::updateCurrentPath;
  };
  auto probe = std::make_shared<Probe>();
  auto steady = std::make_shared<test::RecordingFileDeleterDelegate>();
  probe->delegate = steady;
  probe->updateCurrentPath("/a");
  time->advance(std::chrono::milliseconds(20));
  probe->updateCurrentPath("/b");
  time->advance(std::chrono::milliseconds(11));
  probe->updateCurrentPath("/c");
  time->advance(std::chrono::milliseconds(30));
  // /a passes at 0 ms; /b at 20 ms is dropped; /c at 31 ms passes, 31 ms after /a; /d at 61 ms is
  // only 30 ms after /c and is dropped, so the gap must exceed 30 ms.
  probe->updateCurrentPath("/d");
  EXPECT_EQ(steady->current, (std::vector<std::string>{"/a", "/c"}));
}

TEST(TWFileDeleter, PauseKeepsThePathAndStartContinuesWithIt) {
  TempDir dir;
  auto tree = dir.makeDir("tree");
  for (int i = 0; i < 50; ++i) dir.writeFile("tree/f" + std::to_string(i), 1);
  auto other = dir.writeFile("other", 1);
  auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
  platform::ScopedVirtualTime time;
  auto* clock = &*time;
  // Handled from last to first, so the tree comes first and the pause lands inside it.
  auto deleter = TWFileDeleter::make({other, tree}, {});
  int reports = 0;
  // Atomic because onCurrent sets it while the main loop polls it.
  std::atomic<bool> paused{false};
  delegate->onCurrent = [&](const std::string&) {
    clock->advance(platform::seconds(1));
    if (++reports == 5) {
      deleter->pause();
      paused = true;
    }
  };
  deleter->delegate = delegate;
  deleter->start();
  ASSERT_TRUE(test::runMainUntil([&] { return paused.load(); }));
  // While paused, nothing completes, nothing is reported deleted and the tree is still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(delegate->completionCount(), 0);
  EXPECT_TRUE(delegate->deletedSnapshot().empty());
  EXPECT_TRUE(exists(tree));
  // A second start resumes with the same tree; each path is then reported once.
  deleter->start();
  ASSERT_TRUE(delegate->waitCompleted());
  std::vector<std::pair<std::string, int>> expected = {{tree, 0}, {other, 0}};
  EXPECT_EQ(delegate->deleted, expected);
  EXPECT_EQ(delegate->completions, 1);
}

TEST(TWFileDeleter, StopBeforeStartCompletesOnceAndStartDoesNothing) {
  TempDir dir;
  auto file = dir.writeFile("f", 1);
  auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
  auto deleter = TWFileDeleter::make({file}, {});
  deleter->delegate = delegate;
  // Completes without running; later start() and stop() calls leave the file and the completion
  // count unchanged.
  deleter->stop();
  ASSERT_TRUE(delegate->waitCompleted());
  deleter->start();
  deleter->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(delegate->completionCount(), 1);
  EXPECT_TRUE(exists(file));
}

TEST(TWFileDeleter, StopInsideATreeReportsNothingForItAndCompletesOnce) {
  TempDir dir;
  auto tree = dir.makeDir("tree");
  for (int i = 0; i < 30; ++i) dir.writeFile("tree/f" + std::to_string(i), 1);
  auto first = dir.writeFile("first", 1);
  platform::ScopedVirtualTime time;
  auto* clock = &*time;
  auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
  auto deleter = TWFileDeleter::make({first, tree}, {"true"});
  int reports = 0;
  delegate->onCurrent = [&](const std::string&) {
    clock->advance(platform::seconds(1));
    // The tree is handled first, so the third report is inside it. After this stop, neither the
    // tree nor first is reported, and the scripts are not launched.
    if (++reports == 3) deleter->stop();
  };
  deleter->delegate = delegate;
  deleter->start();
  ASSERT_TRUE(delegate->waitCompleted());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(delegate->completionCount(), 1);
  EXPECT_TRUE(delegate->deleted.empty());
  EXPECT_EQ(delegate->scripts, 0);
  EXPECT_TRUE(exists(first));
}

TEST(TWFileDeleter, ScriptsAreLaunchedWithShellAfterThePaths) {
  TempDir dir;
  auto file = dir.writeFile("f", 1);
  std::string marker = dir / "marker";
  // Both scripts count as launched, even the one that exits 3; the marker is written
  // asynchronously.
  auto delegate = runFileDeleter({file}, false, false, {"echo ran > '" + marker + "'", "exit 3"});
  EXPECT_EQ(delegate->scripts, 2);
  EXPECT_EQ(delegate->completions, 1);
  EXPECT_TRUE(test::runMainUntil([&] { return readAll(marker) == "ran\n"; }));
}

TEST(TWFileDeleter, UserLockedFilesAreUnlockedAndOtherFlagsRefuse) {
  // The same rules whether the files are deleted or shredded.
  for (bool shred : {false, true}) {
    TempDir dir;
    auto locked = dir.writeFile("locked", 2);
    auto appendLocked = dir.writeFile("append-locked", 2);
    auto tree = dir.makeDir("tree");
    auto inner = dir.writeFile("tree/sub/inner", 2);
    // A file system without these flags skips the test, after clearing any flag already set so the
    // folder can be removed.
    if (!lock(locked) || !lock(appendLocked, true) || !lock(inner) || !lock(dir / "tree/sub")) {
      unlockForCleanup(dir.path());
      GTEST_SKIP() << "this file system has no immutable flag";
    }
    auto delegate = runFileDeleter({locked, appendLocked, tree}, shred);
    std::map<std::string, int> result(delegate->deleted.begin(), delegate->deleted.end());
    EXPECT_EQ(result[locked], 0) << shred;
    EXPECT_EQ(result[appendLocked], EPERM) << shred;
    EXPECT_EQ(result[tree], 0) << shred;
    EXPECT_FALSE(exists(locked)) << shred;
    EXPECT_TRUE(exists(appendLocked)) << shred;
    EXPECT_FALSE(exists(tree)) << shred;
    unlockForCleanup(dir.path());
  }
}

TEST(TWFileDeleter, UnlockFolderClearsFlagsRecursively) {
  TempDir dir;
  auto file = dir.writeFile("tree/a/file", 2);
  if (!lock(file) || !lock(dir / "tree/a", true)) {
    unlockForCleanup(dir.path());
    GTEST_SKIP() << "this file system has no lock flags";
  }
  // Clears the immutable flag on the file and the append-only flag on its folder, so DeleteFolder
  // can then remove the tree.
  EXPECT_TRUE(UnlockFolder(dir / "tree"));
  int fd = open(file.c_str(), O_RDONLY);
  auto flags = platform::lockFlags(fd);
  close(fd);
  ASSERT_TRUE(flags);
  EXPECT_FALSE(flags->any());
  EXPECT_TRUE(DeleteFolder(dir / "tree"));
  EXPECT_FALSE(exists(dir / "tree"));
}

TEST(TWFileDeleter, AnotherUsersFilesAreNotRemovedAndTheErrorIsKept) {
  TempDir dir;
  auto protectedDir = dir.makeDir("root-owned");
  auto file = dir.writeFile("root-owned/file", 2);
  // Both folders are readable but not writable by the other user, so the removals must fail.
  chmod(dir.path().c_str(), 0755);
  chmod(protectedDir.c_str(), 0755);
  if (getuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  pid_t pid = fork();
  if (pid == 0) {
    // Exit code 100 marks a failed switch to the other user, as distinct from the removal checks
    // that give 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    int error = 0;
    // error is shared, so after both calls it holds the folder removal's error.
    auto result = removal::removePath(file, {}, &error);
    auto treeResult = removal::removePath(protectedDir, {}, &error);
    _exit(result == removal::RemovalResult::failed && treeResult == removal::RemovalResult::failed &&
                  error == EACCES
              ? 0
              : 1);
  }
  int status = 0;
  // The parent checks the child's exit code and that the file is still there.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(exists(file));
}

TEST(TWFileDeleter, ExecuteShredderJobWithReportsExitStatusAndLaunchFailure) {
  // True only when the tool starts and exits 0. An empty last argument also gives false, even for
  // a tool that would exit 0.
  EXPECT_TRUE(executeShredderJobWith("/bin/sh", {"-c", "exit 0"}, "ignored"));
  EXPECT_FALSE(executeShredderJobWith("/bin/sh", {"-c", "exit 1"}, "ignored"));
  EXPECT_FALSE(executeShredderJobWith("/nonexistent/tool", {}, "x"));
  EXPECT_FALSE(executeShredderJobWith("/bin/true", {}, ""));
}

TEST(TWFileDeleter, AStopAtAnyReportEndsOnceAndNeverReachesOutside) {
  TempDir outside;
  auto target = outside.writeFile("keep/data", "keep");
  // Each round stops at report stopAt in a new folder, while the shared outside target is linked
  // from every subfolder. A stop at any moment must complete once and never reach the target.
  for (int stopAt = 1; stopAt <= 12; ++stopAt) {
    TempDir dir;
    auto tree = dir.makeDir("tree");
    for (int i = 0; i < 4; ++i) {
      dir.writeFile("tree/d" + std::to_string(i) + "/f", 1);
      fs::create_directory_symlink(outside / "keep", dir / ("tree/d" + std::to_string(i) + "/out"));
    }
    auto single = dir.writeFile("single", 1);
    platform::ScopedVirtualTime time;
    auto* clock = &*time;
    auto delegate = std::make_shared<test::RecordingFileDeleterDelegate>();
    auto deleter = TWFileDeleter::make({single, tree}, {"true"});
    int reports = 0;
    delegate->onCurrent = [&](const std::string&) {
      clock->advance(platform::seconds(1));
      if (++reports == stopAt) deleter->stop();
    };
    deleter->delegate = delegate;
    deleter->start();
    ASSERT_TRUE(delegate->waitCompleted()) << stopAt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(delegate->completionCount(), 1) << stopAt;
    EXPECT_EQ(readAll(target), "keep") << stopAt;
    // A path is reported only once it is finished, and then it is gone.
    for (const auto& [path, error] : delegate->deletedSnapshot()) EXPECT_FALSE(exists(path)) << path;
  }
}
