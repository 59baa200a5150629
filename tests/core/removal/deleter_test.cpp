// The removal job: phases, counting, progress, the single completion, the helper
// phase (with the real helper tool), purgeable space and photos.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <signal.h>
#include <thread>

#include "core/foundation/analytics.h"
#include "core/helper/helper_connection.h"
#include "core/helper/helper_socket.h"
#include "core/helper/helper_tool_info.h"
#include "core/helper/helper_wire.h"
#include "core/removal/deleter.h"
#include "core/removal/tw_file_deleter.h"
#include "platform/locations.h"
#include "tests/core/helper/helper_test_util.h"
#include "tests/core/helper/root_command_catalogue.h"
#include "tests/core/helper/running_helper.h"
#include "tests/core/removal/removal_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw;
using tw::test::exists;
using tw::test::TempDir;

namespace {

// Delegate that records every report in arrival order, counts completions and answers photo
// failures from a prepared list. Reports that arrive after the first completion are counted
// separately so that tests can require there are none.
struct Recorder final : DeleterDelegate {
  std::vector<std::string> events;  // in order: "current:", "deleted:", "failed:", "progress:"
  // Pairs of path and error code as given to deleterFailed: EACCES from RefusingFileDeleter, or 0
  // for photos.
  std::vector<std::pair<std::string, std::int32_t>> failed;
  std::vector<std::string> deleted;
  std::vector<double> progress;
  int completions = 0;
  int photoFailures = 0;
  // Starts true, so a test that expects false proves that a photo failure was really reported
  // without an authorization error.
  bool lastAuthorizationError = true;
  std::vector<bool> retryAnswers;  // answers to photo failures, in order (then false)
  std::function<void()> onReport;  // after each report of any kind
  // Counted in reported(), which deleterCompleted does not call, so a completion never counts
  // itself.
  int reportsAfterCompletion = 0;

  void deleterCurrent(const std::string& path) override {
    events.push_back("current:" + path);
    reported();
  }
  void deleterProgress(double fraction) override {
    progress.push_back(fraction);
    reported();
  }
  // An optional error message is appended after a space, giving events such as "deleted:/x/y
  // message".
  void deleterDeleted(const std::string& path, const std::optional<std::string>& error) override {
    deleted.push_back(path);
    events.push_back("deleted:" + path + (error ? " " + *error : ""));
    reported();
  }
  void deleterFailed(const std::string& path, std::int32_t code) override {
    failed.emplace_back(path, code);
    events.push_back("failed:" + path);
    reported();
  }
  // Runs after the report has been stored, so an onReport hook that stops the deleter at its Nth
  // report sees that report already recorded.
  void reported() {
    if (completions > 0) ++reportsAfterCompletion;
    if (onReport) onReport();
  }
  // Every path of `paths` reported exactly once, as deleted or failed.
  bool eachReportedOnce(const std::vector<std::string>& paths) const {
    // Multisets keep duplicates, so the comparison fails if any path is reported twice, is
    // missing, or is not in `paths`.
    std::multiset<std::string> seen(deleted.begin(), deleted.end());
    for (const auto& [path, code] : failed) seen.insert(path);
    return seen == std::multiset<std::string>(paths.begin(), paths.end());
  }
  // retry is called before returning, so the answer reaches the deleter inside this callback. With
  // retryAnswers {true, false}, the first failure asks for a retry, the second declines, and any
  // later failure also declines because the index runs past the list.
  void deleterPhotosFailed(bool isAuthorizationError, std::function<void(bool)> retry) override {
    lastAuthorizationError = isAuthorizationError;
    bool answer = photoFailures < static_cast<int>(retryAnswers.size()) && retryAnswers[photoFailures];
    ++photoFailures;
    retry(answer);
  }
  // Does not call reported(): completions are not counted as reports and do not trigger onReport.
  void deleterCompleted() override { ++completions; }
};

// A user-level deleter that meets a permission error on chosen paths.
class RefusingFileDeleter final : public TWFileDeleter {
 public:
  // The base gets no scripts of its own; in these tests scripts come only through the Deleter.
  RefusingFileDeleter(std::vector<std::string> paths, std::set<std::string> refused)
      : TWFileDeleter(std::move(paths), {}), _refused(std::move(refused)) {}

 protected:
  // A refused path fails with EACCES without touching the disk, so it is still there for the
  // helper phase. Matching is by exact string, so a file inside a refused folder is not refused on
  // its own account.
  DeleteResult deleteAt(const std::string& path, int* error) override {
    if (_refused.count(path)) {
      *error = EACCES;
      return failed;
    }
    return TWFileDeleter::deleteAt(path, error);
  }

 private:
  std::set<std::string> _refused;
};

// A helper of the test's own, serving one connection at the prepared root's socket:
// it answers liveness checks while `answering`, and hands each deletion request to
// `onDelete`, which may send callbacks through `send`.
class ScriptedHelper {
 public:
  // Read on the server thread at every liveness check; clearing it makes later checks go
  // unanswered.
  std::atomic<bool> answering{true};
  // Runs on the server thread with argument 0 as the paths and argument 1 as the scripts of the
  // request.
  std::function<void(ScriptedHelper&, std::vector<std::string> paths, std::vector<std::string> scripts)> onDelete;

  // The helper copy is installed first so the deleter finds an installed helper. The socket's
  // parent folder must exist before listening. The thread starts last, once _listener is set.
  explicit ScriptedHelper(const std::string& root) {
    test::installHelperCopy(root);
    fs::create_directories(fs::path(HelperTool::socketPath()).parent_path());
    _listener = helpersocket::listenAt(HelperTool::socketPath());
    _server = std::thread([this] { serve(); });
  }
  // shutdown unblocks accept and readFrames on the server thread so join can return; the
  // descriptors are closed only after the join, so the thread never uses a closed descriptor.
  ~ScriptedHelper() {
    shutdown(_listener, SHUT_RDWR);
    if (_fd >= 0) shutdown(_fd, SHUT_RDWR);
    _server.join();
    close(_listener);
    if (_fd >= 0) close(_fd);
  }
  // Callbacks carry id 0. Writing goes to the accepted connection, so this is only meaningful from
  // onDelete, after a client has connected.
  void send(wire::Callback callback, std::vector<wire::Value> arguments = {}) {
    std::string frame = wire::encode(wire::Message{wire::Kind::callback, static_cast<std::uint8_t>(callback), 0,
                                                   std::move(arguments)});
    helpersocket::writeAll(_fd, frame.data(), frame.size());
  }

 private:
  // Serves exactly one accepted connection; a failed accept, for example after shutdown in the
  // destructor, ends the thread at once. Returning true keeps readFrames reading until the
  // connection closes.
  void serve() {
    _fd = accept(_listener, nullptr, nullptr);
    if (_fd < 0) return;
    helpersocket::readFrames(_fd, [] { return true; }, [this](wire::Message& m) {
      // A test call is answered with an empty reply that echoes its number and id. Once
      // `answering` is false it gets no reply, so the client's liveness check can time out. Calls
      // other than test and deleteAtPaths are ignored.
      if (m.number == static_cast<std::uint8_t>(wire::Call::test) && answering) {
        std::string reply = wire::encode(wire::Message{wire::Kind::reply, m.number, m.id, {}});
        helpersocket::writeAll(_fd, reply.data(), reply.size());
      } else if (m.number == static_cast<std::uint8_t>(wire::Call::deleteAtPaths) && onDelete) {
        // std::get throws if the arguments are not string lists in these two positions.
        onDelete(*this, std::move(std::get<std::vector<std::string>>(m.arguments[0])),
                 std::move(std::get<std::vector<std::string>>(m.arguments[1])));
      }
      return true;
    });
  }
  int _listener = -1;
  // Atomic because the server thread sets it while send and the destructor read it.
  std::atomic<int> _fd{-1};
  std::thread _server;
};

class DeleterTest : public ::testing::Test {
 protected:
  // Pointing Locations at the temporary folder keeps the helper socket and install paths inside
  // the test.
  void SetUp() override {
    platform::Locations::setRoot(root.path());
    // No shipped tool: a missing helper cannot be installed by the test.
    helpertool::setShippedToolPath(root / "no-shipped-tool");
  }
  // Undoes SetUp and clears analytics, so a recording analytics object set by one test does not
  // reach the next.
  void TearDown() override {
    helpertool::setShippedToolPath(std::nullopt);
    platform::Locations::reset();
    setAnalytics(nullptr);
  }
  // The delegate is set before start because an empty job completes inside start. Returns false if
  // runMainUntil gives up before a completion arrives.
  bool run(const std::shared_ptr<Deleter>& deleter, const std::shared_ptr<Recorder>& recorder) {
    deleter->delegate = recorder;
    deleter->start();
    return test::runMainUntil([&] { return recorder->completions > 0; });
  }
  void refuse(const std::shared_ptr<Deleter>& deleter, std::set<std::string> refused) {
    // The refused set is captured by value, so every file deleter made by the factory refuses the
    // same paths.
    deleter->setFileDeleterFactory([refused](std::vector<std::string> paths) {
      return std::make_shared<RefusingFileDeleter>(std::move(paths), refused);
    });
  }
  TempDir root;
};

}  // namespace

// Completion is delivered synchronously inside start() when there is nothing to do, so it is
// checked before any main-loop pumping; the 50 ms pump afterwards shows that no second completion
// arrives later.
TEST_F(DeleterTest, AnEmptyJobCompletesAtOnce) {
  auto recorder = std::make_shared<Recorder>();
  // Arguments are the file paths, photos, photo library path, scripts and the purgeable-space
  // flag.
  auto deleter = Deleter::make({}, {}, std::nullopt, {}, false);
  deleter->delegate = recorder;
  deleter->start();
  EXPECT_EQ(recorder->completions, 1);
  test::runMainUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(recorder->completions, 1);
}

TEST_F(DeleterTest, FilesOnlyReportOncePerFileWithoutTheHelper) {
  auto a = root.writeFile("a", 1), b = root.writeFile("b/c", 1), c = root.writeFile("c", 1);
  auto recorder = std::make_shared<Recorder>();
  // Paths are handled from last to first: c, then the folder b, then a. Each of the three counts
  // one third, giving progress 1/3, 2/3, 1.
  auto deleter = Deleter::make({a, root / "b", c}, {}, std::nullopt, {}, false);
  int connections = 0;
  // The factory counts connections; zero afterwards shows that a job with no failures and no
  // scripts never contacts the helper.
  deleter->setConnectionFactory([&] {
    ++connections;
    return std::make_shared<HelperConnection>();
  });
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(recorder->deleted, (std::vector<std::string>{c, root / "b", a}));
  EXPECT_EQ(recorder->progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
  EXPECT_EQ(recorder->completions, 1);
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(exists(a) || exists(b) || exists(c));
}

TEST_F(DeleterTest, PermissionFailuresAreRemovedByTheHelperAndReportedOnce) {
  test::RunningHelper helper(root.path());
  auto mine = root.writeFile("mine", 1), theirs = root.writeFile("theirs/file", 1);
  std::string marker = root / "script-ran";
  // Only commands recorded here are run by the helper; the same command is passed to the job as
  // its script.
  test::recordRootCommands({"touch '" + marker + "'"});
  auto recorder = std::make_shared<Recorder>();
  auto deleter = Deleter::make({mine, root / "theirs"}, {}, std::nullopt, {"touch '" + marker + "'"}, false);
  // mine is removed at user level; theirs is refused there, removed by the helper, and reported
  // deleted once, not failed as well.
  refuse(deleter, {root / "theirs"});
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(recorder->deleted, (std::vector<std::string>{mine, root / "theirs"}));
  EXPECT_TRUE(recorder->failed.empty());
  // Three steps: two paths and one script.
  EXPECT_EQ(recorder->progress.size(), 3u);
  EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0);
  EXPECT_EQ(recorder->completions, 1);
  EXPECT_FALSE(deleter->helperActionError());
  EXPECT_FALSE(exists(root / "theirs"));
  // The script runs asynchronously, so its marker is waited for rather than checked at once.
  EXPECT_TRUE(test::runMainUntil([&] { return exists(marker); }));
}

TEST_F(DeleterTest, ScriptsWithoutFilesGoStraightToTheHelper) {
  test::RunningHelper helper(root.path());
  std::string marker = root / "ran";
  test::recordRootCommands({"true", "touch '" + marker + "'"});
  auto recorder = std::make_shared<Recorder>();
  // Each script counts as one item, so two scripts give progress 0.5 and then 1.0.
  auto deleter = Deleter::make({}, {}, std::nullopt, {"true", "touch '" + marker + "'"}, false);
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(recorder->progress, (std::vector<double>{0.5, 1.0}));
  EXPECT_TRUE(test::runMainUntil([&] { return exists(marker); }));
}

TEST_F(DeleterTest, WithoutTheHelperTheJobSaysWhichPathsNeedIt) {
  auto theirs = root.writeFile("theirs", 1);
  auto recorder = std::make_shared<Recorder>();
  // No helper is running and SetUp prevents one from being installed, so the refused path fails
  // with EACCES, stays on disk and is listed as needing the helper; the unrun script sets
  // scriptsNeedingHelper.
  auto deleter = Deleter::make({theirs}, {}, std::nullopt, {"true"}, false);
  refuse(deleter, {theirs});
  ASSERT_TRUE(run(deleter, recorder));
  ASSERT_EQ(recorder->failed.size(), 1u);
  EXPECT_EQ(recorder->failed[0], (std::pair<std::string, std::int32_t>{theirs, EACCES}));
  EXPECT_EQ(deleter->pathsNeedingHelper(), std::vector<std::string>{theirs});
  EXPECT_TRUE(deleter->scriptsNeedingHelper());
  EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0);
  EXPECT_EQ(recorder->completions, 1);
  EXPECT_TRUE(exists(theirs));
}

TEST_F(DeleterTest, PurgeableSpaceIsTheLastItemUnderSlash) {
  auto a = root.writeFile("a", 1), b = root.writeFile("b", 1), c = root.writeFile("c", 1);
  auto recorder = std::make_shared<Recorder>();
  // The purgeable-space flag adds one item to the three files, giving 4, and it is reported last
  // as deleted under "/".
  auto deleter = Deleter::make({a, b, c}, {}, std::nullopt, {}, true);
  EXPECT_EQ(deleter->totalCount(), 4);
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(recorder->deleted.back(), "/");
  EXPECT_EQ(recorder->events.back(), "deleted:/");
  EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0);
  EXPECT_EQ(recorder->completions, 1);
}

TEST_F(DeleterTest, StopBeforeStartCompletesAtOnceAndStartDoesNothing) {
  auto a = root.writeFile("a", 1);
  auto recorder = std::make_shared<Recorder>();
  // stop() before start() completes synchronously; the later start() and stop() neither remove the
  // file nor complete again.
  auto deleter = Deleter::make({a}, {}, std::nullopt, {}, false);
  deleter->delegate = recorder;
  deleter->stop();
  EXPECT_EQ(recorder->completions, 1);
  deleter->start();
  deleter->stop();
  test::runMainUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(recorder->completions, 1);
  EXPECT_TRUE(exists(a));
}

TEST_F(DeleterTest, StopDuringTheFilePhaseEndsTheJobOnce) {
  // 221 items (20 files and a 200-file tree) give stop() time to land during the file phase.
  for (int i = 0; i < 200; ++i) root.writeFile("tree/f" + std::to_string(i), 1);
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back(root.writeFile("top" + std::to_string(i), 1));
  files.push_back(root / "tree");
  auto recorder = std::make_shared<Recorder>();
  auto deleter = Deleter::make(files, {}, std::nullopt, {}, true);
  deleter->delegate = recorder;
  deleter->start();
  deleter->stop();
  ASSERT_TRUE(test::runMainUntil([&] { return recorder->completions > 0; }));
  test::runMainUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(recorder->completions, 1);
  // After a stop, the purgeable-space item is never reported.
  EXPECT_EQ(std::count(recorder->deleted.begin(), recorder->deleted.end(), "/"), 0);
}

TEST_F(DeleterTest, PhotoDeletionFailsWithoutAuthorizationErrorAndRetriesOnRequest) {
  auto recording = std::make_shared<test::RecordingAnalytics>();
  // Analytics are installed for the job's own calls; TearDown clears them.
  setAnalytics(recording);
  std::vector<Photo> photos = {{"uuid-1", File(platform::URL::fileURL(root / "Lib.photoslibrary/originals/1.jpg"), 0)},
                               {"uuid-2", File(platform::URL::fileURL(root / "Lib.photoslibrary/originals/2.jpg"), 0)}};
  auto recorder = std::make_shared<Recorder>();
  // The first photo failure asks for a retry and the second declines, so the delegate is asked
  // twice and both photos end up failed with code 0.
  recorder->retryAnswers = {true, false};
  auto deleter = Deleter::make({}, photos, root / "Lib.photoslibrary", {}, false);
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(recorder->photoFailures, 2);
  EXPECT_FALSE(recorder->lastAuthorizationError);
  EXPECT_EQ(recorder->failed.size(), 2u);
  for (const auto& [path, code] : recorder->failed) EXPECT_EQ(code, 0);
  EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0);
  EXPECT_EQ(recorder->completions, 1);
}

TEST_F(DeleterTest, PhotosWithoutALibraryPathFailAndTheJobCompletes) {
  std::vector<Photo> photos = {{"uuid-1", File(platform::URL::fileURL(root / "1.jpg"), 0)}};
  auto recorder = std::make_shared<Recorder>();
  // Without a library path the photos fail directly: the delegate is never asked whether to retry.
  auto deleter = Deleter::make({}, photos, std::nullopt, {}, false);
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(recorder->failed.size(), 1u);
  EXPECT_EQ(recorder->photoFailures, 0);
  EXPECT_EQ(recorder->completions, 1);
}

TEST_F(DeleterTest, AStopAfterAnyReportEndsTheJobOnceWithNothingReportedTwice) {
  test::RunningHelper helper(root.path());
  test::recordRootCommands({"true"});
  // Each round stops the job at report number stopAt, in its own folder so leftovers from earlier
  // rounds do not interfere. The loop ends once a job completes with fewer reports than stopAt, so
  // every report index gets tried.
  for (int stopAt = 1;; ++stopAt) {
    std::string base = root / ("run" + std::to_string(stopAt));
    std::vector<std::string> files = {root.writeFile("run" + std::to_string(stopAt) + "/a", 1)};
    for (int i = 0; i < 30; ++i) root.writeFile("run" + std::to_string(stopAt) + "/tree/f" + std::to_string(i), 1);
    files.push_back(base + "/tree");
    files.push_back(root.writeFile("run" + std::to_string(stopAt) + "/theirs/f", 1));
    files.push_back(root.writeFile("run" + std::to_string(stopAt) + "/b", 1));
    auto recorder = std::make_shared<Recorder>();
    auto deleter = Deleter::make(files, {}, std::nullopt, {"true"}, false);
    // The refused file forces a helper phase, so stops also land during the helper's work.
    refuse(deleter, {base + "/theirs/f"});
    int reports = 0;
    recorder->onReport = [&] {
      if (++reports == stopAt) deleter->stop();
    };
    ASSERT_TRUE(run(deleter, recorder)) << stopAt;
    test::runMainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->completions, 1) << stopAt;
    EXPECT_EQ(recorder->reportsAfterCompletion, 0) << stopAt;
    std::multiset<std::string> seen(recorder->deleted.begin(), recorder->deleted.end());
    for (const auto& [path, code] : recorder->failed) seen.insert(path);
    // A stop may leave paths unreported, but no path may be reported twice, and every path
    // reported deleted must be gone.
    for (const auto& path : files) EXPECT_LE(seen.count(path), 1u) << stopAt << " " << path;
    for (const auto& path : recorder->deleted) EXPECT_FALSE(exists(path)) << stopAt << " " << path;
    if (reports < stopAt) break;  // the job ended before this report: every moment was tried
  }
}

TEST_F(DeleterTest, AHelperKilledOrFrozenMidJobFailsTheRestOnceAndNeverHangs) {
  // SIGKILL drops the connection; SIGSTOP leaves it open but silent. The job must end once in both
  // cases.
  for (int signal : {SIGKILL, SIGSTOP}) {
    test::RunningHelper helper(root.path());
    ASSERT_TRUE(helper.running());
    test::recordRootCommands({"true"});
    platform::ScopedVirtualTime time;
    std::string base = root / ("sig" + std::to_string(signal));
    std::vector<std::string> files;
    // Four refused folders of 400 files each send all the work to the helper, so the signal
    // arrives mid-job.
    for (int t = 0; t < 4; ++t) {
      for (int i = 0; i < 400; ++i) root.writeFile("sig" + std::to_string(signal) + "/t" + std::to_string(t) + "/f" + std::to_string(i), 1);
      files.push_back(base + "/t" + std::to_string(t));
    }
    std::set<std::string> refused(files.begin(), files.end());
    auto recorder = std::make_shared<Recorder>();
    auto deleter = Deleter::make(files, {}, std::nullopt, {"true"}, false);
    refuse(deleter, refused);
    bool signalled = false;
    recorder->onReport = [&] {
      // rfind with position 0 tests for a prefix: the signal is sent at the first current report
      // for a path under base + "/t", and only once.
      if (signalled || recorder->events.empty() || recorder->events.back().rfind("current:" + base + "/t", 0) != 0) return;
      signalled = true;
      kill(helper.pid(), signal);
    };
    deleter->delegate = recorder;
    deleter->start();
    // A frozen helper is found out by the liveness checks, which run on the scheduler.
    bool done = test::runMainUntil([&] {
      // Virtual time moves one second per pump only after the signal, so the liveness checks run
      // out only for the frozen helper.
      if (signalled) time->advance(platform::seconds(1));
      return recorder->completions > 0;
    });
    // The frozen helper is killed before the ASSERT, so a failed assertion does not leave it
    // stopped.
    if (signal == SIGSTOP) helper.kill();
    ASSERT_TRUE(done) << signal;
    EXPECT_TRUE(signalled) << signal;
    test::runMainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->completions, 1) << signal;
    EXPECT_TRUE(recorder->eachReportedOnce(files)) << signal;
    EXPECT_FALSE(recorder->failed.empty()) << signal;
    EXPECT_TRUE(deleter->helperActionError()) << signal;
    EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0) << signal;
  }
}

TEST_F(DeleterTest, ManyPathsGoToTheHelperInRequestsOfBoundedSize) {
  ScriptedHelper helper(root.path());
  std::vector<std::size_t> requests;
  std::vector<std::size_t> scriptsWith;
  // Each request is answered by reporting every path deleted, one launched-script callback per
  // script, and then completion.
  helper.onDelete = [&](ScriptedHelper& h, std::vector<std::string> paths, std::vector<std::string> scripts) {
    requests.push_back(paths.size());
    scriptsWith.push_back(scripts.size());
    for (const auto& path : paths) h.send(wire::Callback::helperDeletedAt, {path, true});
    for (std::size_t i = 0; i < scripts.size(); ++i) h.send(wire::Callback::helperLaunchedScript);
    h.send(wire::Callback::helperDeletionCompleted);
  };
  std::vector<std::string> files;
  // 2 * kMaxPathsPerRequest + 3 paths must split into two full requests and one of 3. The files
  // are never created, which is fine because every path is refused at user level.
  const std::size_t count = 2 * wire::kMaxPathsPerRequest + 3;
  for (std::size_t i = 0; i < count; ++i) files.push_back(root / ("theirs/" + std::to_string(i)));
  auto recorder = std::make_shared<Recorder>();
  auto deleter = Deleter::make(files, {}, std::nullopt, {"true"}, false);
  refuse(deleter, std::set<std::string>(files.begin(), files.end()));
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(requests, (std::vector<std::size_t>{wire::kMaxPathsPerRequest, wire::kMaxPathsPerRequest, 3}));
  EXPECT_EQ(scriptsWith, (std::vector<std::size_t>{0, 0, 1})) << "the scripts go with the last request";
  EXPECT_EQ(recorder->deleted.size(), count);
  EXPECT_TRUE(recorder->failed.empty());
  EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0);
  // One launched callback was sent for the single script, so none count as not launched.
  EXPECT_EQ(deleter->scriptsNotLaunched(), 0u);
}

TEST_F(DeleterTest, AHelperThatStopsAnsweringHasWhatItRemovedReportedRemoved) {
  // It removes one path and falls silent before reporting it: once the liveness check
  // gives up, that path is gone and reported removed; the one still there failed.
  platform::ScopedVirtualTime time;
  // The scripted helper never sends callbacks for this request; it removes one file itself and
  // then stops answering liveness checks.
  ScriptedHelper helper(root.path());
  auto removed = root.writeFile("theirs/removed", 1), kept = root.writeFile("theirs/kept", 1);
  // Set on the server thread and read in the main loop; time is advanced only after it is set, so
  // the liveness checks cannot expire before the request is made.
  std::atomic<bool> requested{false};
  helper.onDelete = [&](ScriptedHelper& h, std::vector<std::string>, std::vector<std::string>) {
    fs::remove(removed);
    h.answering = false;
    requested = true;
  };
  auto recorder = std::make_shared<Recorder>();
  auto deleter = Deleter::make({removed, kept}, {}, std::nullopt, {"true"}, false);
  refuse(deleter, {removed, kept});
  deleter->delegate = recorder;
  deleter->start();
  ASSERT_TRUE(test::runMainUntil([&] {
    if (requested) time->advance(platform::seconds(1));
    return recorder->completions > 0;
  }));
  EXPECT_EQ(recorder->deleted, std::vector<std::string>{removed});
  ASSERT_EQ(recorder->failed.size(), 1u);
  EXPECT_EQ(recorder->failed[0].first, kept);
  EXPECT_TRUE(deleter->helperActionError());
  EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0);
}

TEST_F(DeleterTest, RootCommandsTheHelperRefusesAreCounted) {
  test::RunningHelper helper(root.path());
  std::string marker = root / "ran";
  test::recordRootCommands({"touch '" + marker + "'"});
  auto recorder = std::make_shared<Recorder>();
  // Only the first command is recorded, so the helper refuses the second: it is counted as not
  // launched, its file never appears, and progress still reaches 1.0.
  auto deleter = Deleter::make({}, {}, std::nullopt, {"touch '" + marker + "'", "touch '" + root / "not-listed" + "'"},
                               false);
  ASSERT_TRUE(run(deleter, recorder));
  EXPECT_EQ(deleter->scriptsNotLaunched(), 1u);
  EXPECT_DOUBLE_EQ(recorder->progress.back(), 1.0);
  EXPECT_TRUE(test::runMainUntil([&] { return exists(marker); }));
  EXPECT_FALSE(exists(root / "not-listed"));
}
