/*
 * Runs HelperConnection against a real helper process, a server that never answers, and virtual
 * time. Installation checks compare the embedded versions of the shipped and installed tool.
 * Deletion, sizing and shredding requests go through the helper and report to a delegate or to
 * callbacks. Losing the helper, whether it is killed or never answers, must reach the error
 * handler exactly once on the main queue and be recorded in analytics. The fixture points
 * Locations and the shipped tool path at a temp root and installs a recording sink, and TearDown
 * undoes all three.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/foundation/file_info.h"
#include "core/helper/helper_connection.h"
#include "core/helper/helper_socket.h"
#include "core/helper/helper_tool_info.h"
#include "tests/core/helper/helper_test_util.h"
#include "tests/core/helper/root_command_catalogue.h"
#include "tests/core/helper/running_helper.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

class HelperConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    analyticsSink = std::make_shared<test::RecordingAnalytics>();
    setAnalytics(analyticsSink);
    // Every helper path derives from Locations, so this places the install path and socket under
    // the temp root.
    platform::Locations::setRoot(root.path());
    helpertool::setShippedToolPath(std::string(test::helperToolPath()));
  }
  void TearDown() override {
    // Undoing the global settings keeps one test's state out of the next.
    setAnalytics(nullptr);
    helpertool::setShippedToolPath(std::nullopt);
    platform::Locations::reset();
  }
  // Collects the "info" parameter of each recorded event with code 111, in recorded order; at()
  // throws if such an event lacks info.
  std::vector<std::string> lostConnectionInfos() const {
    std::vector<std::string> infos;
    for (auto& e : analyticsSink->events()) {
      if (e.code == 111) infos.push_back(e.parameters.at("info"));
    }
    return infos;
  }

  test::TempDir root;
  std::shared_ptr<test::RecordingAnalytics> analyticsSink;
};

// Callbacks can arrive on other threads, so each field is updated under mutex, and the test reads
// it under the same lock.
struct RecordingDelegate final : TWHelperDelegate {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> deleted;
  int scripts = 0;
  int completions = 0;
  void helperDeletedAt(const std::string& path, bool ok) override {
    std::lock_guard lock(mutex);
    deleted.emplace_back(path, ok);
  }
  void helperLaunchedScript() override {
    std::lock_guard lock(mutex);
    ++scripts;
  }
  void helperDeletingAt(const std::string&) override {}
  void helperDeletionCompleted() override {
    std::lock_guard lock(mutex);
    ++completions;
  }
};

// compareVersions returns -1, 0 or 1. Digit runs compare as numbers, so 10 beats 9 and "1.02"
// equals "1.2", a shorter prefix sorts first, and digits after letters ("b2" against "b10")
// compare the same way.
TEST(HelperToolInfo, VersionsCompareDigitRunsAsNumbers) {
  struct Case {
    const char *a, *b;
    int expected;
  };
  for (const auto& c : std::vector<Case>{{"1.0.10", "1.0.9", 1},
                                         {"1.0.9", "1.0.10", -1},
                                         {"1.0.10", "1.0.10", 0},
                                         {"2", "10", -1},
                                         {"1.02", "1.2", 0},
                                         {"1.0", "1.0.1", -1},
                                         {"1.0b2", "1.0b10", -1},
                                         {"", "1", -1}}) {
    EXPECT_EQ(helpertool::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST_F(HelperConnectionTest, InstallationIsNeededUnlessTheInstalledToolIsAsNew) {
  // embeddedInfoString reads one key from the tool's embedded info and gives nullopt when the
  // value is not a string.
  EXPECT_EQ(helpertool::embeddedInfoString(test::helperToolPath(), "CFBundleVersion"), "1.0.0");
  EXPECT_EQ(helpertool::embeddedInfoString(test::helperToolPath(), "SMAuthorizedClients"), std::nullopt)
      << "a list is not a string";

  EXPECT_TRUE(HelperConnection::isNeedInstallHelper()) << "nothing installed";
  HelperConnection connection;
  // connect(false) never installs, so with nothing installed it fails and no analytics are sent.
  EXPECT_FALSE(connection.connect(false)) << "not required: no installation attempt";
  EXPECT_TRUE(analyticsSink->events().empty());

  test::installHelperCopy(root.path());
  EXPECT_FALSE(HelperConnection::isNeedInstallHelper()) << "same version";

  // Replacing the installed tool with a script that has no embedded version makes installation
  // needed again.
  std::ofstream(HelperTool::installedPath(), std::ios::trunc) << "#!/bin/sh\n";
  EXPECT_EQ(helpertool::embeddedInfoString(HelperTool::installedPath(), "CFBundleVersion"), std::nullopt);
  EXPECT_TRUE(HelperConnection::isNeedInstallHelper()) << "installed tool without a version";

  helpertool::setShippedToolPath(root / "missing");
  test::installHelperCopy(root.path());
  helpertool::setShippedToolPath(root / "missing");
  // A shipped tool whose version cannot be read also makes installation needed, even after a fresh
  // copy.
  EXPECT_TRUE(HelperConnection::isNeedInstallHelper()) << "shipped tool without a version";
}

TEST_F(HelperConnectionTest, DeletionRunsAsRootWithOneReportPerPathAndNeverFollowsLinks) {
  test::RunningHelper helper(root.path());
  root.writeFile("data/file1", 100);
  root.writeFile("data/dir/sub/file2", 5000);
  root.writeFile("outside/keep.txt", "keep");
  // Three links lead outside data; deletion must remove the links themselves and leave
  // outside/keep.txt in place.
  fs::create_symlink(root / "outside", root / "data/dir/linkdir");
  fs::create_symlink(root / "outside/keep.txt", root / "data/dir/sub/linkfile");
  fs::create_symlink(root / "outside", root / "data/toplink");

  auto delegate = std::make_shared<RecordingDelegate>();
  HelperConnection connection;
  std::atomic<int> errors{0};
  connection.setDelegate(delegate);
  connection.setErrorHandler([&] { ++errors; });
  ASSERT_TRUE(connection.connect(true));
  // A second connect on an open connection returns false.
  EXPECT_FALSE(connection.connect(true)) << "already open";
  ASSERT_TRUE(connection.helper());

  const std::vector<std::string> scripts = {"touch '" + root / "script-ran" + "'", "true"};
  test::recordRootCommands(scripts);
  connection.helper()->changeMode(false);
  connection.helper()->deleteAtPaths({"data/file1", root / "data/file1", root / "data/dir", root / "data/toplink", root / "data/missing"},
                                     scripts);
  // Deletion runs asynchronously, and the single completion callback comes after every per-path
  // report.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(delegate->mutex);
    return delegate->completions > 0;
  }));
  std::lock_guard lock(delegate->mutex);
  // Paths are taken from the end of the list.
  EXPECT_EQ(delegate->deleted, (std::vector<std::pair<std::string, bool>>{{root / "data/missing", true},
                                                                        {root / "data/toplink", true},
                                                                        {root / "data/dir", true},
                                                                        {root / "data/file1", true},
                                                                        {"data/file1", false}}));  // relative: refused
  // Each of the two scripts reports its launch once.
  EXPECT_EQ(delegate->scripts, 2);
  EXPECT_EQ(delegate->completions, 1);
  EXPECT_FALSE(fs::exists(root / "data/file1"));
  EXPECT_FALSE(fs::exists(root / "data/dir"));
  EXPECT_FALSE(fs::is_symlink(root / "data/toplink"));
  EXPECT_TRUE(fs::exists(root / "outside/keep.txt"));
  // The script's effect appears independently of the delegate calls, so it is polled for.
  EXPECT_TRUE(waitFor([&] { return fs::exists(root / "script-ran"); }));
  EXPECT_EQ(errors.load(), 0);
}

TEST_F(HelperConnectionTest, SizeAndShreddingThroughTheHelper) {
  test::RunningHelper helper(root.path());
  root.writeFile("tree/a", 10000);
  root.writeFile("tree/b/c", 3);
  root.writeFile("secret", 70000);
  HelperConnection connection;
  ASSERT_TRUE(connection.connect(false));
  std::atomic<std::int64_t> size{-1};
  std::atomic<int> shredded{-1};
  connection.helper()->getDirectorySizeAt(root / "tree", [&](std::int64_t s) { size = s; });
  connection.helper()->shredFile(root / "secret", [&](bool ok) { shredded = ok; });
  ASSERT_TRUE(waitFor([&] { return size >= 0 && shredded >= 0; }));
  // The helper's total must equal a local GetDirectorySize over the same tree.
  EXPECT_EQ(size.load(), GetDirectorySize((root / "tree").c_str(), nullptr, nullptr));
  EXPECT_GT(size.load(), 0);
  // The bool result is stored as an int, with -1 meaning not yet answered, so 1 means success.
  EXPECT_EQ(shredded.load(), 1);
  EXPECT_FALSE(fs::exists(root / "secret"));
}

TEST_F(HelperConnectionTest, AHelperKilledDuringAJobGivesOneErrorHandlerOnTheMainQueue) {
  auto helper = std::make_unique<test::RunningHelper>(root.path());
  HelperConnection connection;
  std::atomic<int> errors{0};
  std::atomic<bool> onMain{false};
  connection.setErrorHandler([&] {
    onMain = platform::MainQueue::isMainThread();
    ++errors;
  });
  ASSERT_TRUE(connection.connect(false));
  std::atomic<bool> alive{false};
  // The test() round trip proves the helper is serving before it is killed.
  connection.helper()->test([&] { alive = true; });
  ASSERT_TRUE(waitFor([&] { return alive.load(); }));
  // A sizing job over /usr is in flight when the helper dies, so the connection is lost in the
  // middle of a request.
  connection.helper()->getDirectorySizeAt("/usr", [](std::int64_t) {});
  helper->kill();

  ASSERT_TRUE(waitFor([&] { return errors > 0; }));
  // Another 200 ms with no second call shows the error is reported only once.
  EXPECT_FALSE(waitFor([&] { return errors > 1; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(errors.load(), 1);
  EXPECT_TRUE(onMain.load());
  EXPECT_EQ(connection.helper(), nullptr);
  EXPECT_EQ(lostConnectionInfos(), std::vector<std::string>{"helper exit or crashed"});
}

// The silent server accepts connections but never replies, so only the virtual clock decides when
// the three-second limit passes.
TEST_F(HelperConnectionTest, AHelperThatNeverAnswersGivesExactlyOneErrorAfterThreeSeconds) {
  test::installHelperCopy(root.path());
  test::SilentServer server(HelperTool::socketPath());
  ASSERT_TRUE(server.listening());
  platform::ScopedVirtualTime time;

  HelperConnection connection;
  std::atomic<int> errors{0};
  connection.setErrorHandler([&] { ++errors; });
  ASSERT_TRUE(connection.connect(false));
  // 2.9 s is under the limit: no error, and the connection stays up.
  time->advance(platform::seconds(2.9));
  EXPECT_FALSE(waitFor([&] { return errors > 0; }, std::chrono::milliseconds(100)));
  EXPECT_NE(connection.helper(), nullptr);

  // The extra 0.2 s takes the total to 3.1 s, past the limit.
  time->advance(platform::seconds(0.2));
  ASSERT_TRUE(waitFor([&] { return errors > 0; }));
  // Ten more seconds must not raise a second error.
  time->advance(platform::seconds(10));
  EXPECT_FALSE(waitFor([&] { return errors > 1; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(connection.helper(), nullptr);
  EXPECT_EQ(lostConnectionInfos(), std::vector<std::string>{"helper not responding"});

  // The same object can connect again.
  EXPECT_TRUE(connection.connect(false));
  connection.close();
}

// close() before the limit cancels the pending timeout, so 5 virtual seconds later nothing has
// been reported.
TEST_F(HelperConnectionTest, CloseRightAfterConnectReportsNothing) {
  test::installHelperCopy(root.path());
  {
    test::SilentServer server(HelperTool::socketPath());
    platform::ScopedVirtualTime time;
    HelperConnection connection;
    std::atomic<int> errors{0};
    connection.setErrorHandler([&] { ++errors; });
    ASSERT_TRUE(connection.connect(false));
    connection.close();
    EXPECT_EQ(connection.helper(), nullptr);
    time->advance(platform::seconds(5));
    EXPECT_FALSE(waitFor([&] { return errors > 0; }, std::chrono::milliseconds(200)));
  }
  // Also when the helper goes away after the close, and when the object is released.
  auto helper = std::make_unique<test::RunningHelper>(root.path());
  std::atomic<int> errors{0};
  {
    // Destroying a connected object reports nothing either.
    HelperConnection connection;
    connection.setErrorHandler([&] { ++errors; });
    ASSERT_TRUE(connection.connect(false));
  }
  HelperConnection connection;
  connection.setErrorHandler([&] { ++errors; });
  ASSERT_TRUE(connection.connect(false));
  connection.close();
  // A helper that dies after close() reports nothing, and no lost-connection event is recorded.
  helper->kill();
  EXPECT_FALSE(waitFor([&] { return errors > 0; }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(lostConnectionInfos().empty());
}

}  // namespace
}  // namespace tw
