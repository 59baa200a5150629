// The junk scan while the file system changes under it, and stopped at every report.
// What must hold: the scan completes exactly once, or, stopped, reports nothing more
// (not even its end); every path is reported at most once; a link swapped in is
// measured as the link, never as what it points to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/junk/junk_file_finder.h"
#include "core/rules/app_file_rule.h"
#include "core/rules/rule_manager.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using platform::MainQueue;
namespace fs = std::filesystem;

namespace {

// Counts every report but the current-path and progress ones (their number depends
// on timing); calls `onReport` with the running count after each.
class CountingDelegate : public JunkFileFinderDelegate {
 public:
  void junkFileFinderCurrent(const platform::URL& url) override {
    afterStop();
    if (onCurrent) onCurrent(url);
  }
  void junkFileFinderProgress(double) override { afterStop(); }
  void junkFileFinderFoundSystemCache(const File& f) override { path(f); }
  void junkFileFinderFoundSystemLog(const File& f) override { path(f); }
  void junkFileFinderFoundTrashItem(const File& f) override { path(f); }
  void junkFileFinderSystemScanCompleted() override { report(); }
  void junkFileFinderFoundDiskImages(const std::vector<File>& files) override {
    for (const auto& f : files) path(f, false);
    report();
  }
  void junkFileFinderFoundAppJunk(const MacAppJunkFile& junk) override { files(junk.files); }
  void junkFileFinderFoundIdentifierJunk(const AppJunkFile& junk) override { files(junk.files); }
  void junkFileFinderFoundInternetCache(const MacAppJunkFile& junk) override { files(junk.files); }
  void junkFileFinderFoundPurgeableSpace(const File&) override { report(); }
  void junkFileFinderCompleted() override {
    ++completions;
    report();
  }

  std::function<void(int)> onReport;
  // The scan names a folder here just before it measures it.
  std::function<void(const platform::URL&)> onCurrent;
  int reports = 0;
  int completions = 0;
  bool stopped = false;
  int reportsAfterStop = 0;
  std::set<std::string> paths;
  std::map<std::string, std::int64_t> sizes;

 private:
  void afterStop() {
    if (stopped) ++reportsAfterStop;
  }
  void report() {
    afterStop();
    ++reports;
    if (onReport) onReport(reports);
  }
  void path(const FileProtocol& f, bool counts = true) {
    EXPECT_TRUE(paths.insert(f.url().path()).second) << "reported twice: " << f.url().path();
    sizes[f.url().path()] = f.size();
    if (counts) report();
  }
  template <class Files>
  void files(const Files& list) {
    for (const auto& f : list) path(f, false);
    report();
  }
};

const char* kRules = R"(
"*":
  caches:
    cache:
      - "Home/Library/Caches/^(?<id>.+)$"
  logs:
    log:
      - "Home/Library/Logs/^(?<id>[^.]+\\..+)$"
)";

class JunkFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root / "Users/u";
    for (int i = 0; i < 4; ++i) root.writeFile("Library/Caches/c" + std::to_string(i) + "/data", 5000);
    root.writeFile("Library/Caches/loose.bin", 7);
    root.writeFile("Library/Logs/DiagnosticReports/crash.ips", 3);
    root.writeFile("private/var/log/install.log", 1);
    root.writeFile("Users/u/.Trash/old.txt", 9);
    root.writeFile("Users/u/Downloads/tool.dmg", 12);
    root.writeFile("Users/u/Library/Caches/com.gone.Tool/c", 10);
    root.writeFile("Users/u/Library/Logs/com.gone.Tool/l", 10);
    platform::Locations::setRoot(root.path());
    platform::Locations::setHome(home);
    PatternRoots roots{root.path(), home, home + "/Library", std::nullopt};
    manager = std::make_unique<RuleManager>(kRules, roots);
    forest = std::make_unique<AppFileRule>(*manager, true);
  }
  void TearDown() override { platform::Locations::reset(); }

  std::shared_ptr<JunkFileFinder> makeFinder(const std::shared_ptr<CountingDelegate>& delegate) {
    auto finder = JunkFileFinder::make(AppJunkFinder::make(*forest));
    finder->delegate = delegate;
    return finder;
  }
  // Runs a whole scan; the finder is kept for late deliveries.
  std::shared_ptr<CountingDelegate> runToEnd(std::function<void(const platform::URL&)> onCurrent = nullptr) {
    auto delegate = std::make_shared<CountingDelegate>();
    delegate->onCurrent = std::move(onCurrent);
    finder = makeFinder(delegate);
    finder->start(JunkFileFinderConfig::all());
    EXPECT_TRUE(MainQueue::runUntil([&] { return delegate->completions > 0; }, std::chrono::seconds(30)));
    MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(100));
    return delegate;
  }

  test::TempDir root;
  std::string home;
  std::unique_ptr<RuleManager> manager;
  std::unique_ptr<AppFileRule> forest;
  std::shared_ptr<JunkFileFinder> finder;
};

}  // namespace

TEST_F(JunkFaultsTest, StopAtEveryReportEndsTheScanThere) {
  const int total = runToEnd()->reports;
  ASSERT_GE(total, 8);
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("stop at report " + std::to_string(k));
    auto delegate = std::make_shared<CountingDelegate>();
    auto stopping = makeFinder(delegate);
    delegate->onReport = [&](int count) {
      if (count != k) return;
      stopping->stop();
      delegate->stopped = true;
    };
    stopping->start(JunkFileFinderConfig::all());
    MainQueue::runUntil([&] { return delegate->stopped; }, std::chrono::seconds(30));
    MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_TRUE(delegate->stopped);
    EXPECT_EQ(delegate->reports, k);
    EXPECT_EQ(delegate->reportsAfterStop, 0);
    EXPECT_EQ(delegate->completions, k == total ? 1 : 0);
  }
}

TEST_F(JunkFaultsTest, EntriesThatVanishOrTurnIntoLinksMidScanAreReportedOnceAtMost) {
  // The faults strike when the caches folder is named, while the scan thread goes on
  // listing and measuring; wherever the scan is then, the same must hold.
  for (int i = 4; i < 40; ++i) root.writeFile("Library/Caches/c" + std::to_string(i) + "/data", 5000);
  // A link target with some weight: following a swapped-in link would show it.
  for (int i = 0; i < 8; ++i) root.writeFile("elsewhere/heavy" + std::to_string(i), 1 << 20);
  const std::string caches = root / "Library/Caches";
  std::once_flag once;
  bool fired = false;
  auto delegate = runToEnd([&](const platform::URL& url) {
    if (url.path() != caches) return;
    std::call_once(once, [&] {
      fired = true;
      for (int i = 0; i < 40; ++i) {
        const std::string entry = caches + "/c" + std::to_string(i);
        fs::remove_all(entry);
        if (i % 2 == 0) fs::create_directory_symlink(root / "elsewhere", entry);
      }
      fs::remove(caches + "/loose.bin");
      for (int i = 0; i < 50; ++i) root.writeFile("Library/Caches/late" + std::to_string(i), 1);
    });
  });
  EXPECT_TRUE(fired);
  EXPECT_EQ(delegate->completions, 1);
  for (const auto& [path, size] : delegate->sizes) EXPECT_LT(size, 1 << 20) << path;
}

TEST_F(JunkFaultsTest, UnreadableFoldersStillComplete) {
  // Root reads every folder: as root the test runs again as an ordinary user, for whom
  // the folders are unreadable, and then goes on with folders replaced by files,
  // which fail a listing for anyone.
  test::alsoAsOrdinaryUser();
  for (const char* folder : {"Library/Caches/c1", "Library/Logs", "Users/u/.Trash", "Users/u/Library/Logs"}) {
    if (geteuid() != 0) {
      ::chmod((root / folder).c_str(), 0);
    } else {
      fs::remove_all(root / folder);
      root.writeFile(folder, 3);
    }
  }
  auto delegate = runToEnd();
  EXPECT_EQ(delegate->completions, 1);
  for (const char* folder : {"Library/Caches/c1", "Library/Logs", "Users/u/.Trash", "Users/u/Library/Logs"}) {
    ::chmod((root / folder).c_str(), 0755);
  }
}
