// The uninstaller's scans while the file system misbehaves, and stopped at every
// report. What must hold: each scan ends exactly once, or, stopped, reports nothing
// more (not even its end); every path is reported at most once, whatever the
// listings say.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/rules/app_file_rule.h"
#include "core/scan/app_file_finder.h"
#include "core/scan/walk_io.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using platform::MainQueue;
namespace fs = std::filesystem;

namespace {

// Names only the identifier and the executable. The fixture pairs it with a matching executable
// under Contents/MacOS.
std::string infoPlist(const std::string& id, const std::string& name) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" + id + "</string>"
         "<key>CFBundleExecutable</key><string>" + name + "</string></dict></plist>\n";
}

// Counts the reports of every scan (on the main queue) and checks each path once.
class CountingDelegate : public AppFileFinderDelegate, public LeftoverFileFinderDelegate {
 public:
  // insert's second member is false for a path already seen, so a repeated application fails at
  // once.
  void didFindApp(const std::string&, const platform::URL& url) override {
    EXPECT_TRUE(apps.insert(url.path()).second) << "application twice: " << url.path();
    report();
  }
  // Left out of the counts, which are touched from the main queue only.
  void didFindSubApp(const std::string&) override {}  // on the scanning thread
  // The groups are kept for a following startScanAppFiles. Every scan's end increments the shared
  // ends counter, which runScan waits on.
  void didFinishScanningApps(const AppGroups& found) override {
    groups = found;
    ++ends;
    report();
  }
  void didFindAppFiles(const CaseInsensitiveString&, const AppFileSet& set) override {
    for (const auto& f : set.files) path(f.url().path());
    report();
  }
  void didFinishScanningAppFiles() override {
    ++ends;
    report();
  }
  // The collected identifiers feed a following startScanLeftoverFiles.
  void didFindLeftover(const std::string& id) override {
    leftovers.emplace_back(id);
    report();
  }
  void didFinishScanningLeftovers() override {
    ++ends;
    report();
  }
  void didFindLeftoverFiles(const CaseInsensitiveString&, const std::vector<AppFile>& files) override {
    for (const auto& f : files) path(f.url().path());
    report();
  }
  void didFinishScanningLeftoverFiles() override {
    ++ends;
    report();
  }

  // Called with the running report count after each report. The stop test uses it to stop the
  // finder at exactly the k-th report.
  std::function<void(int)> onReport;
  int reports = 0;
  int ends = 0;
  bool stopped = false;
  // Reports that arrive once stopped is set. The tests require 0.
  int reportsAfterStop = 0;
  std::set<std::string> apps, paths;
  AppGroups groups;
  std::vector<CaseInsensitiveString> leftovers;

 private:
  void path(const std::string& p) { EXPECT_TRUE(paths.insert(p).second) << "file twice: " << p; }
  // stopped is checked before counting and onReport runs last, so the report that triggers the
  // stop is not counted as arriving after it.
  void report() {
    if (stopped) ++reportsAfterStop;
    ++reports;
    if (onReport) onReport(reports);
  }
};

// Base rules only: caches and support folders of any name, and preferences whose name up to
// ".plist" is the owning identifier.
const char* kRules = R"(
"*":
  caches:
    cache:
      - Home/Library/Caches/**
  support:
    support:
      - Home/Library/Application Support/**
    preference:
      - "Home/Library/Preferences/^(?<id>.+)\\.plist$"
)";

class AppFileFinderFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five installed applications each get a cache, a support folder and a preference. Three
    // identifiers get a cache and a preference but no application, which makes them the leftovers.
    home = root / "Users/u";
    for (int i = 0; i < 5; ++i) {
      const std::string id = "com.example.app" + std::to_string(i);
      const std::string name = "App" + std::to_string(i);
      root.writeFile("Applications/" + name + ".app/Contents/Info.plist", infoPlist(id, name));
      root.writeFile("Applications/" + name + ".app/Contents/MacOS/" + name, "#!/bin/sh\n");
      root.writeFile("Users/u/Library/Caches/" + id + "/db", 100);
      root.writeFile("Users/u/Library/Application Support/" + id + "/state", 10);
      root.writeFile("Users/u/Library/Preferences/" + id + ".plist", 10);
    }
    for (int i = 0; i < 3; ++i) {
      const std::string id = "com.removed.tool" + std::to_string(i);
      root.writeFile("Users/u/Library/Caches/" + id + "/db", 100);
      root.writeFile("Users/u/Library/Preferences/" + id + ".plist", 10);
    }
    platform::Locations::setRoot(root.path());
    platform::Locations::setHome(home);
    PatternRoots roots{root.path(), home, home + "/Library", std::nullopt};
    manager = std::make_unique<RuleManager>(kRules, roots);
    // forest is built from manager and is declared after it, so it is destroyed first.
    forest = std::make_unique<AppFileRule>(*manager, true);
  }
  void TearDown() override { platform::Locations::reset(); }

  // The lister is the function the finder lists folder names with. Tests pass one that alters or
  // blocks the listing.
  std::shared_ptr<AppFileFinder> makeFinder(const std::shared_ptr<CountingDelegate>& delegate,
                                            FileFinder::Lister lister = listDirectoryNames) {
    auto finder = AppFileFinder::make(*manager, *forest, std::move(lister));
    finder->delegate = delegate;
    finder->leftoverDelegate = delegate;
    return finder;
  }
  // Runs one scan of `finder` to its end.
  void runScan(const std::shared_ptr<CountingDelegate>& delegate, const std::function<void()>& start) {
    // The count before the start is kept, so ends left from earlier scans do not satisfy the wait.
    // The 30 seconds bound a hang.
    const int ends = delegate->ends;
    start();
    EXPECT_TRUE(MainQueue::runUntil([&] { return delegate->ends > ends; }, std::chrono::seconds(30)));
  }

  test::TempDir root;
  std::string home;
  std::unique_ptr<RuleManager> manager;
  std::unique_ptr<AppFileRule> forest;
};

}  // namespace

TEST_F(AppFileFinderFaultsTest, StopAtEveryReportOfEveryScanEndsItThere) {
  // One undisturbed pass gives each scan's number of reports and its input.
  auto full = std::make_shared<CountingDelegate>();
  auto finder = makeFinder(full);
  // totals[i] is the number of reports scan i makes, its end included, taken as the growth of the
  // running count.
  std::vector<int> totals;
  int before = 0;
  // Each scan after the first starts from what the earlier ones left in the delegate, the groups
  // or the leftover list, so the order matters.
  const std::vector<std::function<void(AppFileFinder&, CountingDelegate&)>> scans = {
      [](AppFileFinder& f, CountingDelegate&) { f.scan(); },
      [](AppFileFinder& f, CountingDelegate& d) { f.startScanAppFiles(d.groups); },
      [](AppFileFinder& f, CountingDelegate&) { f.startScanLeftoversList(); },
      [](AppFileFinder& f, CountingDelegate& d) { f.startScanLeftoverFiles(d.leftovers); },
  };
  for (const auto& start : scans) {
    runScan(full, [&] { start(*finder, *full); });
    totals.push_back(full->reports - before);
    before = full->reports;
  }
  ASSERT_EQ(full->groups.size(), 5u);
  ASSERT_EQ(full->leftovers.size(), 3u);

  // For every scan and every k from 1 to its total, a fresh finder replays the earlier scans and
  // then stops the chosen one at its k-th report. A scan of 6 reports is therefore run 6 times.
  for (std::size_t scan = 0; scan < scans.size(); ++scan) {
    for (int k = 1; k <= totals[scan]; ++k) {
      SCOPED_TRACE("scan " + std::to_string(scan) + ", stop at report " + std::to_string(k));
      auto delegate = std::make_shared<CountingDelegate>();
      auto stopping = makeFinder(delegate);
      // The scans before this one run undisturbed on the same finder.
      for (std::size_t earlier = 0; earlier < scan; ++earlier) {
        runScan(delegate, [&] { scans[earlier](*stopping, *delegate); });
      }
      // Zeroed after the earlier scans, so k counts the chosen scan's reports only. The groups and
      // leftovers they gathered are kept.
      delegate->reports = delegate->ends = 0;
      // Stops once, from inside the report, on the main queue.
      delegate->onReport = [&](int count) {
        if (count != k || delegate->stopped) return;
        stopping->stop();
        delegate->stopped = true;
      };
      scans[scan](*stopping, *delegate);
      // The queue keeps running for 100 ms after the stop, so any late report would still be
      // counted.
      MainQueue::runUntil([&] { return delegate->stopped; }, std::chrono::seconds(30));
      MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(100));
      EXPECT_TRUE(delegate->stopped);
      EXPECT_EQ(delegate->reportsAfterStop, 0);
      // The end is the scan's last report, so it may arrive only when k equals the total.
      EXPECT_EQ(delegate->ends, k == totals[scan] ? 1 : 0);
    }
  }
}

TEST_F(AppFileFinderFaultsTest, VanishedUnreadableAndRepeatedListingsReportEachPathOnce) {
  const std::string caches = home + "/Library/Caches";
  const std::string support = home + "/Library/Application Support";
  const std::string preferences = home + "/Library/Preferences";
  // Wraps the real listing and changes only the three named folders. Any other folder is listed as
  // it is.
  auto lister = [&](const platform::URL& folder) -> std::optional<std::vector<std::string>> {
    auto names = listDirectoryNames(folder);
    if (folder.path() == support) return std::nullopt;  // unreadable
    if (!names) return names;
    if (folder.path() == caches) {
      // Listed, then gone before anything else looks: a name and a whole folder.
      names->push_back("com.example.app1.vanished");
      fs::remove_all(caches + "/com.example.app2");
    }
    if (folder.path() == preferences) {
      // A folder being filled: the same name listed twice, and a late arrival.
      names->push_back("com.example.app0.plist");
      names->push_back("com.example.app3.plist");
    }
    return names;
  };
  auto delegate = std::make_shared<CountingDelegate>();
  auto finder = makeFinder(delegate, lister);
  runScan(delegate, [&] { finder->scan(); });
  runScan(delegate, [&] { finder->startScanAppFiles(delegate->groups); });
  runScan(delegate, [&] { finder->startScanLeftoversList(); });
  runScan(delegate, [&] { finder->startScanLeftoverFiles(delegate->leftovers); });
  // Every scan still ends despite what the lister did.
  EXPECT_EQ(delegate->ends, 4);
  // A name that vanished after the listing may still be reported (once, sized 0):
  // the walk trusts its listing and removal treats a missing path as done.
  EXPECT_EQ(delegate->paths.count(caches + "/com.example.app0"), 1u);
  EXPECT_EQ(delegate->paths.count(preferences + "/com.example.app3.plist"), 1u);
  // rfind with position 0 is a starts-with test: nothing below the unreadable folder may be
  // reported.
  for (const auto& p : delegate->paths) EXPECT_EQ(p.rfind(support, 0), std::string::npos) << p;
}

// A stop right after a start ends that scan: nothing of it is reported, not even its
// end, whether a scan() came first or not.
TEST_F(AppFileFinderFaultsTest, AStopRightAfterEachStartEndsItSilently) {
  // This finder only supplies the groups and the leftover list that the later starts need.
  auto full = std::make_shared<CountingDelegate>();
  auto finder = makeFinder(full);
  runScan(full, [&] { finder->scan(); });
  runScan(full, [&] { finder->startScanLeftoversList(); });
  const AppGroups groups = full->groups;
  const std::vector<CaseInsensitiveString> leftovers = full->leftovers;
  ASSERT_EQ(groups.size(), 5u);
  ASSERT_EQ(leftovers.size(), 3u);

  const std::vector<std::pair<const char*, std::function<void(AppFileFinder&)>>> starts = {
      {"scan", [](AppFileFinder& f) { f.scan(); }},
      {"app files", [&](AppFileFinder& f) { f.startScanAppFiles(groups); }},
      {"leftover list", [](AppFileFinder& f) { f.startScanLeftoversList(); }},
      {"leftover files", [&](AppFileFinder& f) { f.startScanLeftoverFiles(leftovers); }},
  };
  // Three rounds repeat every start, on a fresh finder each time, with and without a finished
  // scan() before it.
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, start] : starts) {
      for (bool afterScan : {true, false}) {
        SCOPED_TRACE(std::string(name) + (afterScan ? " after scan()" : " alone"));
        auto delegate = std::make_shared<CountingDelegate>();
        auto stopping = makeFinder(delegate);
        if (afterScan) runScan(delegate, [&] { stopping->scan(); });
        delegate->reports = delegate->ends = 0;
        start(*stopping);
        // stop() follows the start before the main queue runs again. The 100 ms run then gives any
        // report the chance to arrive.
        stopping->stop();
        MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(delegate->reports, 0);
      }
    }
  }
}
