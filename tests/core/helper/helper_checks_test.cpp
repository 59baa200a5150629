// The helper's checks of what it trusts, its worker pool, its service unit and the
// places it keeps its files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/helper/helper_protocol.h"
#include "core/helper/helper_wire.h"
#include "helper/helper_server.h"
#include "helper/service_registration.h"
#include "helper/trusted_path.h"
#include "helper/worker_pool.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "tests/core/helper/helper_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tw_install_dirs.h"

namespace tw::helper {
namespace {

namespace fs = std::filesystem;

// An unopened file leaves the stream empty, so the result is an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tree mixes acceptable directories and files with ones that are world-writable without the
// sticky bit, owned by another user, group-writable, or reached through symlinks. Each path's
// verdict from isRootControlled is checked, and the reason it gives is printed on a mismatch.
TEST(TrustedPath, OnlyTreesNoOtherUserCanChangeAreTrusted) {
  test::TempDir root;  // under /tmp: sticky and world-writable, which is accepted
  root.makeDir("ok/inner");
  root.writeFile("ok/inner/file", "x");
  root.makeDir("open");
  // 0777 without the sticky bit lets any user replace entries, so both the directory and every
  // path below it are refused.
  chmod((root / "open").c_str(), 0777);
  root.makeDir("sticky");
  // 01777 adds the sticky bit, which is accepted the same way as /tmp itself.
  chmod((root / "sticky").c_str(), 01777);
  root.makeDir("theirs/inner");
  // Owned by kNobody, this directory and everything under it count as changeable by another user.
  chown((root / "theirs").c_str(), test::kNobody, test::kNobody);
  root.writeFile("groupwritable", "x");
  chmod((root / "groupwritable").c_str(), 0664);
  // Symlinks are resolved: a link inside a trusted directory that leads into theirs is refused,
  // while one leading to ok/inner is accepted.
  fs::create_directory_symlink(root / "theirs", root / "ok/link-to-theirs");
  fs::create_directory_symlink(root / "ok/inner", root / "ok/link-to-inner");

  struct Case {
    std::string path;
    bool trusted;
  };
  // ok/inner/not-yet does not exist yet is trusted, so a missing leaf is judged by its parents.
  // The relative path is refused outright.
  for (const auto& c : std::vector<Case>{{root / "ok/inner", true},
                                         {root / "ok/inner/file", true},
                                         {root / "ok/inner/not-yet", true},
                                         {root / "open", false},
                                         {root / "open/below", false},
                                         {root / "sticky", true},
                                         {root / "theirs/inner", false},
                                         {root / "groupwritable", false},
                                         {root / "ok/link-to-theirs/inner", false},
                                         {root / "ok/link-to-inner/file", true},
                                         {"relative/path", false}}) {
    std::string why;
    EXPECT_EQ(isRootControlled(c.path, &why), c.trusted) << c.path << ": " << why;
  }
  // hasRootControlledParents checks only the ancestors, so the group-writable file passes while a
  // file under the open directory fails.
  EXPECT_TRUE(hasRootControlledParents(root / "groupwritable")) << "the file itself is not checked";
  EXPECT_FALSE(hasRootControlledParents(root / "open/file"));
}

// A gate work waits at, released by a test: waits are bounded so a fault fails the
// test instead of hanging it.
class Gate {
 public:
  // Setting the flag under the mutex before notifying means a waiter that checks the predicate
  // afterwards cannot miss it.
  void open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _cv.notify_all();
  }
  // Returns false if the timeout passes first. The flag is never reset, so once the gate is open
  // every later wait returns at once.
  bool wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, timeout, [&] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _open = false;
};

// The pool's per-user limits are keyed by these two uids.
constexpr uid_t kFlooder = 1000, kOther = 1001;

TEST(WorkerPoolTest, RefusesBeyondItsQueueAndCancelsWhatNeverStarted) {
  // The arguments are threads, total queue limit and per-user queue limit, in the order the
  // helper's own constants are passed below: one thread and two queue slots.
  WorkerPool pool(1, 2, 2);
  Gate started, release;
  std::atomic<int> ran{0}, cancelled{0};
  // This job takes the only thread and blocks on release, so every later submission has to wait in
  // the queue.
  ASSERT_TRUE(pool.submit(kFlooder, [&] {
    started.open();
    release.wait();
    ++ran;
  }));
  // Waiting for started ensures the first job has left the queue before the queue limit is tested.
  ASSERT_TRUE(started.wait());
  // Cancelling the queued work is what lets the running one finish.
  auto cancel = [&] {
    // release opens only after both queued jobs are cancelled, so shutdown must cancel queued work
    // before joining the running job. Otherwise the running job sits out its wait timeout and the
    // counts below fail.
    if (++cancelled == 2) release.open();
  };
  EXPECT_TRUE(pool.submit(kFlooder, [&] { ++ran; }, cancel));
  EXPECT_TRUE(pool.submit(kOther, [&] { ++ran; }, cancel));
  // The two waiting jobs already fill the total limit of two, so a third is refused whatever its
  // user.
  EXPECT_FALSE(pool.submit(kOther, [&] { ++ran; }, cancel)) << "the queue is full";
  EXPECT_EQ(pool.threadCount(), 1u);
  pool.shutdown();
  EXPECT_EQ(ran.load(), 1) << "the running one finishes";
  EXPECT_EQ(cancelled.load(), 2) << "queued work is cancelled";
  // Once shut down, the pool refuses every submission.
  EXPECT_FALSE(pool.submit(kOther, [] {}));
}

TEST(WorkerPoolTest, OneUsersFloodNeitherFillsTheQueueNorHoldsEveryWorker) {
  // The helper's own limits: one user with every session full of waiting requests.
  WorkerPool pool(kWorkerThreads, kWorkerQueueLimit, kWorkerQueuePerUser);
  Gate release;
  std::atomic<int> flooding{0};
  int accepted = 0;
  // Submits as many jobs as one user could send with every session full of waiting requests.
  for (int i = 0; i < kMaxSessionsPerUser * kWorkerQueuePerUser; ++i) {
    accepted += pool.submit(kFlooder, [&] {
      ++flooding;
      release.wait();
    });
  }
  // What is accepted covers the flood's running jobs plus its queue share, so the rest of the
  // queue stays open to other users.
  EXPECT_LE(accepted, kWorkerQueuePerUser + kWorkerThreads) << "one user's share of the queue";
  Gate otherRan;
  ASSERT_TRUE(pool.submit(kOther, [&] { otherRan.open(); })) << "another user still gets in";
  EXPECT_TRUE(otherRan.wait()) << "and is served while the flood waits";
  // The flood's workers start on their own threads: wait for them, then count.
  EXPECT_TRUE(test::waitUntil([&] { return flooding.load() >= kWorkerThreads - 1; }));
  EXPECT_EQ(flooding.load(), kWorkerThreads - 1) << "the flood holds all workers but one";
  // Opening release lets the flood finish, so shutdown does not wait out each job's timeout.
  release.open();
  pool.shutdown();
}

TEST(WorkerPoolTest, WaitingRequestsAreTakenFromTheUsersInTurn) {
  // One thread and generous limits, so the order of execution is decided only by how queued work
  // is picked.
  WorkerPool pool(1, 64, 32);
  Gate started, release;
  std::mutex mutex;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  // Blocking the only thread lets all the recording jobs queue before any of them runs.
  ASSERT_TRUE(pool.submit(kFlooder, [&] {
    started.open();
    release.wait();
  }));
  ASSERT_TRUE(started.wait());
  // Five flood jobs queue before any from kOther, yet the expected order alternates between the
  // users. Waiting work is therefore taken per user in turn, not first in first out.
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(pool.submit(kFlooder, record("flood" + std::to_string(i))));
  ASSERT_TRUE(pool.submit(kOther, record("other1")));
  ASSERT_TRUE(pool.submit(kOther, record("other2")));
  Gate done;
  ASSERT_TRUE(pool.submit(kOther, [&] { done.open(); }));
  release.open();
  ASSERT_TRUE(done.wait());
  pool.shutdown();  // the rest of the flood ran or was cancelled
  ASSERT_GE(order.size(), 5u);
  // Only the first five entries are fixed; flood4 and flood5 may have run or been cancelled at
  // shutdown.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
            (std::vector<std::string>{"flood1", "other1", "flood2", "other2", "flood3"}));
}

TEST(ServiceRegistration, TheUnitStartsTheHelperAtBootAndUninstallRemovesIt) {
  test::TempDir root;
  std::string calls = root / "calls";
  // The fake systemctl appends each call's arguments as a line to calls, so the test can read back
  // the exact sequence of invocations.
  std::string fake = root.writeFile("systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls + "'\n");
  chmod(fake.c_str(), 0755);
  ServiceManager manager{root.path(), fake, 1};
  std::string tool = "/usr/local/libexec/tidewell/" + std::string(HelperTool::kLabel);
  std::string error;
  ASSERT_TRUE(registerService(manager, tool, &error)) << error;
  std::string unit = readAll(manager.unitPath());
  // The unit must run the tool with "serve" and be wanted by multi-user.target, which is what
  // starts it at boot.
  EXPECT_NE(unit.find("ExecStart=" + tool + " serve\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(manager.unitPath().c_str(), &st), 0);
  // The unit file must be mode 0644 and owned by uid 0.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);
  std::string name = std::string(HelperTool::kLabel) + ".service";
  // Registration reloads the daemon, enables the unit and restarts it, in that order.
  EXPECT_EQ(readAll(calls), "daemon-reload\nenable " + name + "\nrestart " + name + "\n");

  EXPECT_TRUE(unregisterService(manager));
  EXPECT_FALSE(fs::exists(manager.unitPath()));
  // Unregistering adds "disable --now" and a second daemon-reload after the first three calls, and
  // removes the unit file.
  EXPECT_EQ(readAll(calls), "daemon-reload\nenable " + name + "\nrestart " + name + "\ndisable --now " + name +
                                "\ndaemon-reload\n");
}

TEST(ServiceRegistration, SystemdTakesEveryDirectiveOfTheUnit) {
  // systemd ignores a directive it does not know, with only a warning: a misspelt
  // hardening directive would silently protect nothing.
  const std::string analyze = "/usr/bin/systemd-analyze";
  // Skipped rather than failed where the tool is absent.
  if (access(analyze.c_str(), X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  test::TempDir dir;
  std::string unit = dir.writeFile(std::string(HelperTool::kLabel) + ".service", serviceUnitText("/bin/true"));
  platform::ProcessOptions options;
  options.captureErrors = true;
  auto result = platform::runProcess(analyze, {"verify", unit}, options);
  ASSERT_TRUE(result.launched) << result.error;
  // The output of verify is searched for any of these words, and any hit means some directive was
  // not accepted.
  for (const char* complaint : {"Unknown", "Failed to parse", "Invalid", "ignoring"}) {
    EXPECT_EQ(result.output.find(complaint), std::string::npos) << result.output;
  }
}

#ifdef TW_PACKAGED_UNIT_PATH
// The package ships a unit of its own; a later `helper install` rewrites it, so both must agree.
TEST(ServiceRegistration, ThePackagedUnitIsTheOneTheHelperWrites) {
  std::string tool = std::string(TW_INSTALL_LIBEXECDIR) + "/tidewell/" + HelperTool::kLabel;
  // The packaged unit must match the generated text byte for byte.
  EXPECT_EQ(readAll(TW_PACKAGED_UNIT_PATH), serviceUnitText(tool));
}
#endif

TEST(HelperLocations, LinuxPlacesNativelyAndMacPlacesForAMacLayoutRoot) {
  test::TempDir root;
  std::string label = HelperTool::kLabel;
  // With the root in an empty temp dir and no Library directory, the native Linux paths are used
  // under that root.
  platform::Locations::setRoot(root.path());
  EXPECT_FALSE(HelperTool::usesMacLayout());
  EXPECT_EQ(HelperTool::installedPath(), root.path() + TW_INSTALL_LIBEXECDIR + "/tidewell/" + label);
  EXPECT_EQ(HelperTool::socketPath(), root / ("run/" + label + ".socket"));
  EXPECT_EQ(HelperTool::authorizedClientsPath(), root / ("var/lib/" + label + "/authorized-clients"));
  EXPECT_EQ(HelperTool::logPath(), root / ("var/log/" + label + ".log"));

  // Creating Library under the root switches to the Mac layout; the layout is checked again on
  // each call.
  root.makeDir("Library");
  EXPECT_TRUE(HelperTool::usesMacLayout());
  EXPECT_EQ(HelperTool::installedPath(), root / ("Library/PrivilegedHelperTools/" + label));
  EXPECT_EQ(HelperTool::socketPath(), root / ("var/run/" + label + ".socket"));
  EXPECT_EQ(HelperTool::authorizedClientsPath(), root / ("var/db/" + label + "/authorized-clients"));

  // After reset, the paths are the absolute system locations again.
  platform::Locations::reset();
  EXPECT_EQ(HelperTool::installedPath(), std::string(TW_INSTALL_LIBEXECDIR) + "/tidewell/" + label);
  EXPECT_EQ(HelperTool::socketPath(), "/run/" + label + ".socket");
  EXPECT_EQ(HelperTool::authorizedProgramsPath(), "/var/lib/" + label + "/authorized-programs");
}

}  // namespace
}  // namespace tw::helper
