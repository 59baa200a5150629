// The helper tool as a service: who it serves, and what it survives.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <filesystem>
#include <thread>

#include "core/helper/helper_connection.h"
#include "core/helper/helper_installer.h"
#include "core/helper/helper_socket.h"
#include "core/helper/helper_wire.h"
#include "helper/helper_server.h"
#include "tests/core/helper/helper_test_util.h"
#include "tests/core/helper/root_command_catalogue.h"
#include "tests/core/helper/running_helper.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

// Each test gets a fresh temporary root. TearDown undoes the process-wide settings a test may
// change (analytics sink, shipped tool path, location root), so one test's overrides do not reach
// the next.
class HelperToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users must be able to reach the socket's folder.
    chmod(root.path().c_str(), 0755);
  }
  void TearDown() override {
    setAnalytics(nullptr);
    helpertool::setShippedToolPath(std::nullopt);
    platform::Locations::reset();
  }
  test::TempDir root;
};

// Connects to `path`, sends a liveness call and reads the answer. Exit status 0: a
// reply came; 1: the helper closed the connection without one; 2: connect failed.
// Uses system calls only: it runs in a forked child.
int probeLiveness(const std::string& path) {
  // Returns 2 when the connect itself fails, for example when socket permissions keep the caller
  // out, as distinct from a helper that accepts and then hangs up.
  int fd = helpersocket::connectTo(path);
  if (fd < 0) return 2;
  std::string frame = wire::encode(wire::Message{wire::Kind::call, 1, 7, {}});
  helpersocket::writeAll(fd, frame.data(), frame.size());
  char buffer[64];
  // One read is enough: any answer at least a header long counts as served, while 0 (hang-up) or
  // an error gives 1.
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n >= static_cast<ssize_t>(wire::kHeaderSize) ? 0 : 1;
}

TEST_F(HelperToolTest, TheSocketIsPrivateAndOnlyRecordedUsersAreServed) {
  // Nobody is the only recorded client; the asserts below show root is served as well.
  test::RunningHelper helper(root.path(), {test::kNobody});
  std::string socket = HelperTool::socketPath();
  struct stat st {};
  ASSERT_EQ(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask covers the other-user bits, so reaching the socket must not depend on world
  // permissions.
  EXPECT_EQ(st.st_mode & 0007, 0u) << "not world-accessible";

  EXPECT_EQ(probeLiveness(socket), 0) << "root";
  // The lambda runs in a child under the other user's id, and its return value comes back as the
  // exit status compared here.
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(socket); }), 0) << "the recorded user";
}

TEST_F(HelperToolTest, APeerItWasNotInstalledForIsRefusedAndLogged) {
  // No recorded users here, so the other user is not a client of this helper.
  test::RunningHelper helper(root.path());
  std::string socket = HelperTool::socketPath();
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(socket); }), 2) << "the socket keeps others out";

  // Even with the socket opened to everyone, the credentials check refuses.
  chmod(socket.c_str(), 0666);
  // With permissions out of the way, connect succeeds but the helper hangs up without a reply (1)
  // and logs the peer's uid.
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(socket); }), 1);
  EXPECT_NE(helper.log().find("refused a connection from uid 65534"), std::string::npos) << helper.log();
  EXPECT_EQ(probeLiveness(socket), 0) << "root is still served";
}

TEST_F(HelperToolTest, GarbageOnTheSocketClosesThatConnectionOnly) {
  test::RunningHelper helper(root.path());
  std::string socket = HelperTool::socketPath();
  // Each input must be rejected from its header or count alone, before the helper waits for or
  // allocates the bytes it claims.
  const std::vector<std::string> garbage = {
      std::string(100, '\xff'),
      std::string("\x01\x01\x06\x00", 4) + std::string(8, '\x01') + std::string("\xff\xff\xff\x7f", 4),  // 2 GiB payload
      std::string("\x01\x01\x02\x00", 4) + std::string(8, '\0') + std::string("\x09\x00\x00\x00", 4) +
          std::string("\x04\xff\xff\xff\xff\x03\x00\x00\x00", 9),  // a list claiming 4 billion entries
  };
  for (const auto& bytes : garbage) {
    int fd = helpersocket::connectTo(socket);
    ASSERT_GE(fd, 0);
    helpersocket::writeAll(fd, bytes.data(), bytes.size());
    char buffer[16];
    // A read of 0 is end-of-file, meaning the helper closed this connection; a helper that waited
    // instead would block this read.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 0) << "the helper hangs up";
    close(fd);
  }
  // A client that disappears mid-frame.
  int fd = helpersocket::connectTo(socket);
  // These are the first 20 bytes of a valid frame. When the peer closes, the helper must drop the
  // partial frame rather than keep waiting for the rest.
  std::string half = wire::encode(wire::Message{wire::Kind::call, 6, 3, {std::string("/tmp")}}).substr(0, 20);
  helpersocket::writeAll(fd, half.data(), half.size());
  close(fd);

  // With WNOHANG, waitpid returns 0 while the child has not exited, so this checks that the helper
  // survived every bad connection above.
  EXPECT_EQ(waitpid(helper.pid(), nullptr, WNOHANG), 0) << "still running";
  EXPECT_EQ(probeLiveness(socket), 0);
  EXPECT_NE(helper.log().find("malformed frame"), std::string::npos);
}

TEST_F(HelperToolTest, InstallingCopiesStartsAndRecordsTheClientAndUninstallingRemovesIt) {
  auto sink = std::make_shared<test::RecordingAnalytics>();
  // This sink is global; TearDown resets it to null.
  setAnalytics(sink);
  platform::Locations::setRoot(root.path());
  helpertool::setShippedToolPath(std::string(test::helperToolPath()));
  // Precondition: nothing is installed yet under the fresh root.
  ASSERT_TRUE(HelperConnection::isNeedInstallHelper());
  // It is declared before installing, so its destructor also runs when a later ASSERT ends the
  // test early.
  struct StopDaemon {
    ~StopDaemon() { helperinstaller::uninstall(); }
  } stopDaemon;  // the installed helper runs detached: never leave it behind

  ASSERT_TRUE(HelperConnection::installPrivilegedHelperTool());
  // Installation reports exactly one event, with a status parameter of ok.
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].code, 65);
  EXPECT_EQ(sink->events()[0].parameters, (std::map<std::string, std::string>{{"status", "ok"}}));
  EXPECT_FALSE(HelperConnection::isNeedInstallHelper());
  EXPECT_TRUE(fs::exists(HelperTool::pidFilePath()));
  EXPECT_TRUE(fs::exists(HelperTool::recordedCataloguePath())) << "the shipped catalogue is recorded";

  HelperConnection connection;
  ASSERT_TRUE(connection.connect(true));
  std::atomic<bool> alive{false};
  // The reply arrives asynchronously. waitFor drains the main queue until the callback has set the
  // flag.
  connection.helper()->test([&] { alive = true; });
  EXPECT_TRUE(waitFor([&] { return alive.load(); }));
  connection.close();

  // Uninstalling must remove the binary, the socket and the recorded catalogue, and bring back the
  // need-install state.
  auto outcome = helperinstaller::uninstall();
  EXPECT_EQ(outcome.status, helperinstaller::Outcome::Status::ok) << outcome.error;
  EXPECT_FALSE(fs::exists(HelperTool::installedPath()));
  EXPECT_FALSE(fs::exists(HelperTool::socketPath()));
  EXPECT_FALSE(fs::exists(HelperTool::recordedCataloguePath()));
  EXPECT_TRUE(HelperConnection::isNeedInstallHelper());
}

TEST_F(HelperToolTest, ARefusedAuthorisationFailsWithoutInstalling) {
  // As an ordinary user, installation goes through pkexec; this one refuses.
  std::string refuse = root.writeFile("pkexec", "#!/bin/sh\nexit 126\n");
  chmod(refuse.c_str(), 0755);
  // The override is cleared right after the child returns rather than in TearDown.
  platform::SystemPrograms::setOverride("pkexec", refuse);
  platform::Locations::setRoot(root.path());
  helpertool::setShippedToolPath(std::string(test::helperToolPath()));
  // The child's stderr is redirected to this file, which is made writable by all so the other user
  // can open it.
  std::string log = root.writeFile("stderr.log", "");
  chmod(log.c_str(), 0666);
  // The install attempt runs as the other user, which per the comment above goes through the
  // refusing authoriser.
  int status = test::runAsNobody([&] {
    int fd = open(log.c_str(), O_WRONLY);
    dup2(fd, STDERR_FILENO);
    return HelperConnection::installPrivilegedHelperTool() ? 0 : 1;
  });
  platform::SystemPrograms::clearOverrides();
  EXPECT_EQ(status, 1);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[SMJBS]: Authorization failed with status code 126"), std::string::npos) << text;
  // After the refusal, nothing has been copied into place.
  EXPECT_FALSE(fs::exists(HelperTool::installedPath()));
}


// Runs the tool in `mode` with `args` under `mask`; its exit status.
int runTool(const std::vector<std::string>& args, mode_t mask = 022) {
  // The child sets the umask, sends stdout and stderr to /dev/null and execs the helper tool with
  // args, exiting 127 if exec fails. The parent returns the exit status, or -1 if the child did
  // not exit normally.
  pid_t pid = fork();
  if (pid == 0) {
    // The umask is set only in the child, so the tool's file creation is tested under that mask
    // without changing the test process.
    umask(mask);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(test::helperToolPath())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HelperToolTest, AsRootARootOtherUsersCanChangeIsRefused) {
  // Two unsafe roots: one owned by nobody, and one inside a folder anyone may write. Both serve
  // and install must exit with 1 and create nothing in either.
  root.makeDir("theirs");
  chown((root / "theirs").c_str(), test::kNobody, test::kNobody);
  root.makeDir("open");
  chmod((root / "open").c_str(), 0777);
  root.makeDir("open/inner");
  for (const std::string& tree : {root / "theirs", root / "open/inner"}) {
    EXPECT_EQ(runTool({"serve", "--root", tree}), 1) << tree;
    EXPECT_EQ(runTool({"install", "--root", tree}), 1) << tree;
    EXPECT_FALSE(fs::exists(tree + "/run")) << "nothing created in " << tree;
    EXPECT_FALSE(fs::exists(tree + "/usr"));
  }
}

// Under umask 000, created files keep whatever group and other write bits the tool asks for, so
// every mode checked below must come from the tool itself.
TEST_F(HelperToolTest, AnInstallUnderUmask000LeavesNothingWritableByOthers) {
  platform::Locations::setRoot(root.path());
  struct StopDaemon {
    std::string root;
    ~StopDaemon() { runTool({"uninstall", "--root", root}); }
  } stopDaemon{root.path()};
  // The final 0 is the umask. The client uid and program match what the probe at the end runs: the
  // other user, from this test executable.
  ASSERT_EQ(runTool({"install", "--root", root.path(), "--client-uid", "65534", "--client-program",
                     platform::currentExecutablePath()},
                    0),
            0);
  int checked = 0;
  // Walks every entry the install created under the root. Each non-socket entry must be owned by
  // root and not writable by group or others.
  for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
    if (S_ISSOCK(st.st_mode)) continue;  // reached through its access list
    EXPECT_EQ(st.st_mode & 022, 0u) << it->path() << " mode " << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, 0u) << it->path();
    ++checked;
  }
  // Requiring more than five checked entries keeps the walk from passing over a nearly empty tree.
  EXPECT_GT(checked, 5);
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(HelperTool::socketPath()); }), 0)
      << "the recorded user, through the recorded program";
}

TEST_F(HelperToolTest, InstallingIntoAFolderOthersMayWriteIsRefused) {
  platform::Locations::setRoot(root.path());
  // Two levels above the installed binary: the folder holding its directory. It is made
  // world-writable before the install, which must then refuse and create neither the binary nor
  // the socket.
  std::string folder = fs::path(HelperTool::installedPath()).parent_path().parent_path();
  fs::create_directories(folder);
  chmod(folder.c_str(), 0777);
  EXPECT_EQ(runTool({"install", "--root", root.path()}), 1);
  EXPECT_FALSE(fs::exists(HelperTool::installedPath()));
  EXPECT_FALSE(fs::exists(HelperTool::socketPath()));
}

TEST_F(HelperToolTest, ARecordedUserRunningAnotherProgramIsRefused) {
  // Nobody is a recorded user, but the only recorded program is /bin/true. The probe runs from
  // this test executable, so it does not match and the helper hangs up.
  test::RunningHelper helper(root.path(), {test::kNobody}, std::vector<std::string>{"/bin/true"});
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(HelperTool::socketPath()); }), 1);
  EXPECT_NE(helper.log().find("not a recorded client program"), std::string::npos) << helper.log();
  EXPECT_EQ(probeLiveness(HelperTool::socketPath()), 0) << "root is served whatever it runs";
}

TEST_F(HelperToolTest, OneUserCannotTakeEverySession) {
  test::RunningHelper helper(root.path(), {test::kNobody});
  std::string socket = HelperTool::socketPath();
  // The child first takes the per-user cap of sessions, checking that each one gets a reply, then
  // opens one more. Return 3 marks an earlier session that was not served, which keeps that case
  // apart from the refused extra one (1).
  int status = test::runAsNobody([&] {
    // The descriptors stay open until the child returns, so every session counts against the cap
    // when the extra one connects.
    std::vector<int> held;
    for (int i = 0; i < helper::kMaxSessionsPerUser; ++i) {
      int fd = helpersocket::connectTo(socket);
      std::string frame = wire::encode(wire::Message{wire::Kind::call, 1, 7, {}});
      helpersocket::writeAll(fd, frame.data(), frame.size());
      char buffer[64];
      if (read(fd, buffer, sizeof buffer) < static_cast<ssize_t>(wire::kHeaderSize)) return 3;  // not served
      held.push_back(fd);
    }
    return probeLiveness(socket);  // one more
  });
  EXPECT_EQ(status, 1) << "the session beyond the cap is closed";
  EXPECT_NE(helper.log().find("too many sessions"), std::string::npos);
  // The cap applies per user, so root is still served.
  EXPECT_EQ(probeLiveness(socket), 0) << "others are still served";
}

TEST_F(HelperToolTest, AClientThatStopsReadingLosesItsConnectionNotTheHelper) {
  test::RunningHelper helper(root.path());
  root.makeDir("empty");
  std::string socket = HelperTool::socketPath();
  int fd = helpersocket::connectTo(socket);
  ASSERT_GE(fd, 0);
  std::string frames;
  // Thirty thousand calls, each answered with a reply this client never reads, are enough to back
  // up the helper's outgoing side. Writing happens on a thread because writeAll can block once the
  // helper stops taking input.
  for (std::uint64_t id = 1; id <= 30000; ++id) {
    frames += wire::encode(wire::Message{wire::Kind::call, 6, id, {root / "empty"}});
  }
  std::thread writer([&] { helpersocket::writeAll(fd, frames.data(), frames.size()); });  // never reads
  EXPECT_TRUE(waitFor([&] { return helper.log().find("does not read its replies") != std::string::npos; },
                      std::chrono::seconds(30)))
      << helper.log();
  // shutdown unblocks writeAll on the other thread whether or not the helper dropped the
  // connection. The descriptor is closed only after join, so the writer never uses a closed
  // descriptor number.
  shutdown(fd, SHUT_RDWR);  // frees the writer whatever happened
  writer.join();
  close(fd);
  EXPECT_EQ(waitpid(helper.pid(), nullptr, WNOHANG), 0) << "still running";
  EXPECT_EQ(probeLiveness(socket), 0);
}

TEST_F(HelperToolTest, SigtermDuringADeletionFinishesTheFileReportsAndExits) {
  auto helper = std::make_unique<test::RunningHelper>(root.path());
  // Two hundred files of 256 KiB each give a deletion long enough to interrupt partway through.
  std::string content(256 * 1024, 'C');
  for (int i = 0; i < 200; ++i) root.writeFile("victims/f" + std::to_string(i), content);
  struct Delegate final : TWHelperDelegate {
    std::atomic<int> deleting{0}, completions{0};
    void helperDeletedAt(const std::string&, bool) override {}
    void helperLaunchedScript() override {}
    void helperDeletingAt(const std::string&) override { ++deleting; }
    void helperDeletionCompleted() override { ++completions; }
  };
  auto delegate = std::make_shared<Delegate>();
  HelperConnection connection;
  connection.setDelegate(delegate);
  ASSERT_TRUE(connection.connect(false));
  // The mode is changed before the deletion starts, so files are overwritten; the half-shredded
  // check below looks for that.
  connection.helper()->changeMode(true);
  connection.helper()->deleteAtPaths({root / "victims"}, {});
  // terminate is called only after the helper has reported deleting, so the signal arrives
  // mid-job.
  ASSERT_TRUE(waitFor([&] { return delegate->deleting > 0; }));
  // The helper must exit normally with status 0, not be killed by the signal.
  int status = helper->terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(waitFor([&] { return delegate->completions > 0; })) << "the client hears the end";
  EXPECT_NE(helper->log().find("terminating: a deletion for uid 0 stopped after"), std::string::npos) << helper->log();
  int left = 0;
  // Every file left must match the original byte for byte: the file in progress was either
  // finished or not touched.
  for (const auto& entry : fs::directory_iterator(root / "victims")) {
    ++left;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, content) << entry.path() << " was left half-shredded";
  }
  EXPECT_GT(left, 0) << "the job was stopped, not finished";
}

TEST_F(HelperToolTest, ScriptsRunInAFixedEnvironmentAndTheirOutputIsMarkedInTheLog) {
  // The variable is set only around the helper's start, so the helper inherits it; the script's
  // env output must not show it.
  setenv("TW_INSTALLER_SECRET", "leaked", 1);
  test::RunningHelper helper(root.path());
  unsetenv("TW_INSTALLER_SECRET");
  HelperConnection connection;
  std::atomic<int> completions{0};
  struct Delegate final : TWHelperDelegate {
    std::atomic<int>* completions;
    void helperDeletedAt(const std::string&, bool) override {}
    void helperLaunchedScript() override {}
    void helperDeletingAt(const std::string&) override {}
    void helperDeletionCompleted() override { ++*completions; }
  };
  auto delegate = std::make_shared<Delegate>();
  delegate->completions = &completions;
  connection.setDelegate(delegate);
  ASSERT_TRUE(connection.connect(false));
  // The script prints its environment, plus a line shaped like one of the helper's own timestamped
  // log lines.
  const std::string script = "env; printf 'hello\\n2026-01-01 00:00:00 [1] serving\\n'";
  // Only commands in the recorded catalogue run, so the script is recorded before it is sent.
  test::recordRootCommands({script});
  connection.helper()->deleteAtPaths({}, {script});
  ASSERT_TRUE(waitFor([&] { return completions > 0; }));
  ASSERT_TRUE(waitFor([&] { return helper.log().find("[script 1 output] hello") != std::string::npos; })) << helper.log();
  std::string log = helper.log();
  EXPECT_NE(log.find("[script 1 output] 2026-01-01 00:00:00 [1] serving"), std::string::npos) << log;
  // The env output shows the script's PATH, which must come from the helper's fixed environment.
  EXPECT_NE(log.find("[script 1 output] PATH=/usr/local/sbin:"), std::string::npos) << log;
  EXPECT_EQ(log.find("TW_INSTALLER_SECRET"), std::string::npos) << log;
  std::istringstream lines(log);
  // No log line may start with the script's fake timestamp; each line of script output must carry
  // the script prefix.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("2026-01-01", 0), std::string::npos) << "a script line passed as the helper's own";
  }
}

// Sends `scripts` as a deletion's scripts and waits for its end; the number the helper
// reported launched.
int runScripts(const std::vector<std::string>& scripts) {
  struct Delegate final : TWHelperDelegate {
    std::atomic<int> launched{0}, completions{0};
    void helperDeletedAt(const std::string&, bool) override {}
    void helperLaunchedScript() override { ++launched; }
    void helperDeletingAt(const std::string&) override {}
    void helperDeletionCompleted() override { ++completions; }
  };
  auto delegate = std::make_shared<Delegate>();
  HelperConnection connection;
  connection.setDelegate(delegate);
  if (!connection.connect(false)) return -1;
  connection.helper()->deleteAtPaths({}, scripts);
  // Returns -1 if connect fails and -2 if the deletion never completes; otherwise the number of
  // scripts the helper reported launched.
  if (!waitFor([&] { return delegate->completions > 0; })) return -2;
  return delegate->launched;
}

TEST_F(HelperToolTest, OnlyRootCommandsOfTheInstalledCatalogueRun) {
  test::RunningHelper helper(root.path());
  const std::string allowed = "touch '" + root / "allowed" + "'";
  const std::string other = "touch '" + root / "other" + "'";
  // Texts a client could send: only the catalogue's own, whole and unchanged, runs.
  const std::vector<std::string> sent = {other, allowed + " ", " " + allowed, allowed + "; " + other, allowed};
  struct Case {
    const char* situation;
    std::function<void()> prepare;
    int launched;
  };
  // The cases run in order and build on each other: the third removes the recorded copy the second
  // left, and the fourth removes the packaged copy the third wrote.
  const std::vector<Case> cases = {
      {"the recorded catalogue", [&] { test::recordRootCommands({allowed}); }, 1},
      {"a recorded catalogue others may change",
       [&] {
         test::recordRootCommands({allowed, other});
         // A recorded catalogue others may write is ignored as a whole, even its allowed entry, so
         // nothing launches.
         chmod(HelperTool::recordedCataloguePath().c_str(), 0666);
       },
       0},
      {"the packaged catalogue when none was recorded",
       [&] {
         fs::remove(HelperTool::recordedCataloguePath());
         test::recordRootCommands({allowed}, HelperTool::packagedCataloguePath());
       },
       1},
      {"no catalogue", [&] { fs::remove(HelperTool::packagedCataloguePath()); }, 0},
  };
  for (const auto& c : cases) {
    // The marker is cleared first, so each case has to create it by its own launch.
    fs::remove(root / "allowed");
    c.prepare();
    EXPECT_EQ(runScripts(sent), c.launched) << c.situation;
    if (c.launched > 0) {
      EXPECT_TRUE(waitFor([&] { return fs::exists(root / "allowed"); })) << c.situation;
    }
    // The unrelated command must never run, in any case.
    EXPECT_FALSE(fs::exists(root / "other")) << c.situation;
  }
  std::string log = helper.log();
  EXPECT_NE(log.find("refused script 1: not a root command of the installed uninstall catalogue"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ignoring the catalogue"), std::string::npos) << log;
}

TEST_F(HelperToolTest, TheClientSendsNothingToASocketRootDoesNotServe) {
  // A copy is installed but not started. The socket's folder is made world-writable so the other
  // user can listen at the helper's socket path.
  test::installHelperCopy(root.path());
  std::string socket = HelperTool::socketPath();
  fs::create_directories(fs::path(socket).parent_path());
  chmod(fs::path(socket).parent_path().c_str(), 0777);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t impostor = fork();
  if (impostor == 0) {
    // The child drops to nobody and exits with 100 if it cannot.
    if (setgid(test::kNobody) != 0 || setuid(test::kNobody) != 0) _exit(100);
    int fd = helpersocket::listenAt(socket);
    chmod(socket.c_str(), 0666);
    // Reports over the pipe whether listenAt succeeded, so the parent connects only after the
    // socket exists.
    char byte = fd >= 0 ? 1 : 0;
    ssize_t ignored = write(ready[1], &byte, 1);
    (void)ignored;
    // Keeps the socket open without accepting until the parent kills the child.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  HelperConnection connection;
  // The client must refuse a socket that root does not serve, and expose no helper proxy.
  EXPECT_FALSE(connection.connect(false));
  EXPECT_EQ(connection.helper(), nullptr);
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace tw
