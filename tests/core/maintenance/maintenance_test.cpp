/*
 * Tests the maintenance actions. taskSyncRunner runs a program and returns its standard output,
 * while clearDNSCache and reindexSpotlight go through a privileged helper and report success
 * through a callback. The fixture sends analytics to a recording sink and roots the platform
 * locations in a temporary directory. Helper installation, the socket path and the programs the
 * helper runs therefore all resolve inside that root. Each callback test checks that the answer
 * comes exactly once: it waits for a first call, then confirms no second call arrives within 100
 * ms.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/socket.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/helper/helper_connection.h"
#include "core/maintenance/maintenance.h"
#include "tests/core/helper/helper_test_util.h"
#include "tests/core/helper/running_helper.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

using test::waitFor;

TEST(TaskSyncRunner, ReturnsStandardOutputUnchanged) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string output;
  };
  // The cases cover plain output, and leading spaces and blank lines kept as they are while
  // standard error is dropped. They also cover a nonzero exit with no output, output that is not
  // valid UTF-8 (which yields empty text), and a multibyte UTF-8 sequence passed through
  // unchanged.
  const std::vector<Case> cases = {
      {"/usr/bin/id", {"-u"}, std::to_string(getuid()) + "\n"},
      {"/bin/sh", {"-c", "printf '  spaced\\n\\n'; echo ignored >&2"}, "  spaced\n\n"},
      {"/bin/sh", {"-c", "exit 3"}, ""},
      {"/bin/sh", {"-c", "printf 'ok \\377 bad'"}, ""},  // not UTF-8
      {"/bin/sh", {"-c", "printf 'caf\\303\\251'"}, "caf\xc3\xa9"},
  };
  // The last argument labels each failure, so a failing case can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(taskSyncRunner(c.command, c.args), c.output) << c.args.back();
}

TEST(TaskSyncRunner, AProgramThatCannotBeLaunchedPrintsWhyAndGivesEmptyText) {
  // Standard output is captured so the launch error printed by taskSyncRunner can be searched. A
  // missing absolute path and a bare relative name must both give empty text.
  testing::internal::CaptureStdout();
  EXPECT_EQ(taskSyncRunner("/no/such/program", {"-x"}), "");
  EXPECT_EQ(taskSyncRunner("relative-name", {}), "");
  std::string printed = testing::internal::GetCapturedStdout();
  // Only the absolute path is required to appear in the printed reason.
  EXPECT_NE(printed.find("/no/such/program"), std::string::npos) << printed;
}

class MaintenanceTest : public ::testing::Test {
 protected:
  // Analytics and locations are process-wide settings, so SetUp installs them for each test.
  // TearDown restores them, together with the shipped tool path that some tests override.
  void SetUp() override {
    sink = std::make_shared<test::RecordingAnalytics>();
    setAnalytics(sink);
    platform::Locations::setRoot(root.path());
  }
  void TearDown() override {
    setAnalytics(nullptr);
    helpertool::setShippedToolPath(std::nullopt);
    platform::Locations::reset();
  }
  test::TempDir root;
  std::shared_ptr<test::RecordingAnalytics> sink;
};

TEST_F(MaintenanceTest, WithTheHelperNotInstallableTheAnswerIsFalseOnceBeforeReturning) {
  // Pointing the shipped tool at a path that does not exist makes helper installation fail.
  helpertool::setShippedToolPath(root / "no-tool-here");
  int calls = 0;
  bool answer = true;
  // The false answer must be delivered before clearDNSCache returns, so calls is already 1 on the
  // next line without any waiting.
  clearDNSCache([&](bool ok) { ++calls, answer = ok; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(answer);
  EXPECT_FALSE(waitFor([&] { return calls > 1; }, std::chrono::milliseconds(100)));
  // The failure appears as exactly one analytics event, and its error text must start with the
  // prefix that rfind looks for at position 0.
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].code, 65);
  EXPECT_EQ(sink->events()[0].parameters.at("status"), "failed");
  EXPECT_EQ(sink->events()[0].parameters.at("error").rfind("Bless failed: ", 0), 0u);
}

TEST_F(MaintenanceTest, TheHelpersAnswerArrivesOnceOnTheMainQueue) {
  // The helper serving a prepared root runs that root's programs, never the host's:
  // here a resolver and an indexer that record their arguments, and an indexer that fails.
  const std::string calls = root / "calls";
  // Writes an executable script at the given absolute path inside root. The script appends its own
  // path and arguments to the calls file and exits with the given status, so the helper's use of
  // each program can be checked afterwards.
  auto fake = [&](const std::string& path, int status) {
    std::string file = root.writeFile(path.substr(1), "#!/bin/sh\necho \"$0 $*\" >> '" + calls + "'\nexit " +
                                                          std::to_string(status) + "\n");
    chmod(file.c_str(), 0755);
  };
  fake("/usr/bin/resolvectl", 0);
  fake("/usr/bin/updatedb", 1);
  root.writeFile("run/systemd/resolve/io.systemd.Resolve", "");
  test::RunningHelper helper(root.path());
  struct Case {
    void (*action)(std::function<void(bool)>);
    bool answer;
    std::string call;
  };
  // clearDNSCache must run the resolver with flush-caches and succeed. reindexSpotlight runs the
  // indexer with no arguments, and that program's status of 1 must become a false answer. The
  // trailing space in the expected indexer line comes from the script's echo of "$0 $*" when there
  // are no arguments.
  for (const auto& c : std::vector<Case>{{&clearDNSCache, true, root / "usr/bin/resolvectl flush-caches"},
                                         {&reindexSpotlight, false, root / "usr/bin/updatedb "}}) {
    std::atomic<int> calls{0};
    // answer starts as the opposite of the expected value, so an untouched default cannot pass the
    // check.
    std::atomic<bool> onMain{false}, answer{!c.answer};
    c.action([&](bool ok) {
      onMain = platform::MainQueue::isMainThread();
      answer = ok;
      ++calls;
    });
    // The long first wait leaves room for the helper to start. The following 100 ms window then
    // looks for a duplicate callback.
    ASSERT_TRUE(waitFor([&] { return calls > 0; }, std::chrono::seconds(60)));
    EXPECT_FALSE(waitFor([&] { return calls > 1; }, std::chrono::milliseconds(100)));
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(answer.load(), c.answer) << c.call;
    std::ifstream in(root / "calls");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.call + "\n"), std::string::npos) << text;
  }
  // With the helper answering normally, no analytics event may be recorded.
  EXPECT_TRUE(sink->events().empty()) << "no connection was lost";
}

TEST_F(MaintenanceTest, AHelperThatDiesBeforeAnsweringGivesFalseOnce) {
  // A "helper" that accepts and dies at once: the request ends through the error path.
  test::installHelperCopy(root.path());
  std::filesystem::create_directories(std::filesystem::path(HelperTool::socketPath()).parent_path());
  int listener = helpersocket::listenAt(HelperTool::socketPath());
  ASSERT_GE(listener, 0);
  // The server accepts exactly one connection and closes it straight away without writing
  // anything.
  std::thread server([listener] {
    int fd = accept(listener, nullptr, nullptr);
    close(fd);
  });
  std::atomic<int> calls{0};
  std::atomic<bool> answer{true};
  clearDNSCache([&](bool ok) { ++calls, answer = ok; });
  ASSERT_TRUE(waitFor([&] { return calls > 0; }));
  EXPECT_FALSE(waitFor([&] { return calls > 1; }, std::chrono::milliseconds(100)));
  EXPECT_FALSE(answer.load());
  // Joining first ensures accept has returned before the listening descriptor is closed.
  server.join();
  close(listener);
}

}  // namespace
}  // namespace tw
