// The helper tool as a service: who it serves, and what it survives.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <filesystem>

#include "core/helper/helper_connection.h"
#include "core/helper/helper_installer.h"
#include "core/helper/helper_socket.h"
#include "core/helper/helper_wire.h"
#include "tests/core/helper/helper_test_util.h"
#include "tests/core/helper/running_helper.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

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
  int fd = helpersocket::connectTo(path);
  if (fd < 0) return 2;
  std::string frame = wire::encode(wire::Message{wire::Kind::call, 1, 7, {}});
  helpersocket::writeAll(fd, frame.data(), frame.size());
  char buffer[64];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n >= static_cast<ssize_t>(wire::kHeaderSize) ? 0 : 1;
}

TEST_F(HelperToolTest, TheSocketIsPrivateAndOnlyRecordedUsersAreServed) {
  test::RunningHelper helper(root.path(), {test::kNobody});
  std::string socket = HelperTool::socketPath();
  struct stat st {};
  ASSERT_EQ(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0007, 0u) << "not world-accessible";

  EXPECT_EQ(probeLiveness(socket), 0) << "root";
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(socket); }), 0) << "the recorded user";
}

TEST_F(HelperToolTest, APeerItWasNotInstalledForIsRefusedAndLogged) {
  test::RunningHelper helper(root.path());
  std::string socket = HelperTool::socketPath();
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(socket); }), 2) << "the socket keeps others out";

  // Even with the socket opened to everyone, the credentials check refuses.
  chmod(socket.c_str(), 0666);
  EXPECT_EQ(test::runAsNobody([&] { return probeLiveness(socket); }), 1);
  EXPECT_NE(helper.log().find("refused a connection from uid 65534"), std::string::npos) << helper.log();
  EXPECT_EQ(probeLiveness(socket), 0) << "root is still served";
}

TEST_F(HelperToolTest, GarbageOnTheSocketClosesThatConnectionOnly) {
  test::RunningHelper helper(root.path());
  std::string socket = HelperTool::socketPath();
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
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 0) << "the helper hangs up";
    close(fd);
  }
  // A client that disappears mid-frame.
  int fd = helpersocket::connectTo(socket);
  std::string half = wire::encode(wire::Message{wire::Kind::call, 6, 3, {std::string("/tmp")}}).substr(0, 20);
  helpersocket::writeAll(fd, half.data(), half.size());
  close(fd);

  EXPECT_EQ(waitpid(helper.pid(), nullptr, WNOHANG), 0) << "still running";
  EXPECT_EQ(probeLiveness(socket), 0);
  EXPECT_NE(helper.log().find("malformed frame"), std::string::npos);
}

TEST_F(HelperToolTest, InstallingCopiesStartsAndRecordsTheClientAndUninstallingRemovesIt) {
  auto sink = std::make_shared<test::RecordingAnalytics>();
  setAnalytics(sink);
  platform::Locations::setRoot(root.path());
  helpertool::setShippedToolPath(std::string(test::helperToolPath()));
  ASSERT_TRUE(HelperConnection::isNeedInstallHelper());
  struct StopDaemon {
    ~StopDaemon() { helperinstaller::uninstall(); }
  } stopDaemon;  // the installed helper runs detached: never leave it behind

  ASSERT_TRUE(HelperConnection::installPrivilegedHelperTool());
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].code, 65);
  EXPECT_EQ(sink->events()[0].parameters, (std::map<std::string, std::string>{{"status", "ok"}}));
  EXPECT_FALSE(HelperConnection::isNeedInstallHelper());
  EXPECT_TRUE(fs::exists(HelperTool::pidFilePath()));

  HelperConnection connection;
  ASSERT_TRUE(connection.connect(true));
  std::atomic<bool> alive{false};
  connection.helper()->test([&] { alive = true; });
  EXPECT_TRUE(waitFor([&] { return alive.load(); }));
  connection.close();

  auto outcome = helperinstaller::uninstall();
  EXPECT_EQ(outcome.status, helperinstaller::Outcome::Status::ok) << outcome.error;
  EXPECT_FALSE(fs::exists(HelperTool::installedPath()));
  EXPECT_FALSE(fs::exists(HelperTool::socketPath()));
  EXPECT_TRUE(HelperConnection::isNeedInstallHelper());
}

TEST_F(HelperToolTest, ARefusedAuthorisationFailsWithoutInstalling) {
  // As an ordinary user, installation goes through pkexec; this one refuses.
  std::string refuse = root.writeFile("pkexec", "#!/bin/sh\nexit 126\n");
  chmod(refuse.c_str(), 0755);
  platform::SystemPrograms::setOverride("pkexec", refuse);
  platform::Locations::setRoot(root.path());
  helpertool::setShippedToolPath(std::string(test::helperToolPath()));
  std::string log = root.writeFile("stderr.log", "");
  chmod(log.c_str(), 0666);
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
  EXPECT_FALSE(fs::exists(HelperTool::installedPath()));
}

}  // namespace
}  // namespace tw
