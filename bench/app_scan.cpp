// The uninstaller scan over a generated volume of 500 applications and 200,000
// files: scan() plus startScanAppFiles over every group, hot cache. Also counts the
// directory listings one scan makes, which must equal the distinct directories the
// rule forest reaches (each listed once).
#include "tw_source_dir.h"
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/apps/app_bundle_index.h"
#include "core/apps/app_discovery.h"
#include "core/rules/app_file_rule.h"
#include "core/rules/rule_manager.h"
#include "core/scan/app_file_finder.h"
#include "core/scan/walk_io.h"
#include "platform/dispatch.h"
#include "platform/locations.h"

namespace {

using namespace tw;

// Builds the volume only once per process, when the static is first initialised. It runs the
// generator script with its output sent to stderr and aborts the whole benchmark if the script
// exits non-zero. It then sets the platform root and home to the volume before any scan runs.
// TW_BENCH_APP_VOLUME replaces the default folder.
const std::string& volume() {
  static const std::string path = [] {
    const char* env = std::getenv("TW_BENCH_APP_VOLUME");
    std::string out = env ? env : "/tmp/tidewell-bench-apps";
    std::string command = "python3 " TW_SOURCE_DIR "/bench/gen-app-volume.py '" + out + "' >&2";
    if (std::system(command.c_str()) != 0) std::abort();
    platform::Locations::setRoot(out);
    platform::Locations::setHome(out + "/Users/bench");
    return out;
  }();
  return path;
}

// Delegate that records what the finder reports: the groups from scan(), and a running count of
// files. appsDone and filesDone are the conditions that the MainQueue::runUntil calls wait on.
class Waiter final : public AppFileFinderDelegate {
 public:
  void didFindApp(const std::string&, const platform::URL&) override {}
  void didFindSubApp(const std::string&) override {}
  void didFinishScanningApps(const AppGroups& apps) override {
    groups = apps;
    appsDone = true;
  }
  // Only the number of files in each set is kept; the sets themselves are dropped.
  void didFindAppFiles(const CaseInsensitiveString&, const AppFileSet& set) override { files += set.files.size(); }
  void didFinishScanningAppFiles() override { filesDone = true; }
  AppGroups groups;
  bool appsDone = false, filesDone = false;
  std::size_t files = 0;
};

void BM_UninstallerScan(benchmark::State& state) {
  // Makes the benchmark thread the main queue's thread, so the runUntil calls below wait on it
  // while the delegate callbacks set their flags.
  platform::MainQueue::adoptCurrentThread();
  // Called before timing starts, so generating the volume is never part of the measured time.
  volume();
  (void)AppFileRule::shared();  // rule loading is not what is measured
  std::size_t files = 0, groups = 0;
  // Each iteration uses a new waiter and finder. The file scan can only start after appsDone,
  // because it needs the groups that scan() delivered. Each wait is limited to five minutes.
  for (auto _ : state) {
    auto waiter = std::make_shared<Waiter>();
    auto finder = AppFileFinder::make();
    finder->delegate = waiter;
    finder->scan();
    platform::MainQueue::runUntil([&] { return waiter->appsDone; }, std::chrono::minutes(5));
    finder->startScanAppFiles(waiter->groups);
    platform::MainQueue::runUntil([&] { return waiter->filesDone; }, std::chrono::minutes(5));
    // The counters keep the values from the last iteration only.
    files = waiter->files;
    groups = waiter->groups.size();
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["files"] = static_cast<double>(files);

  // One scan's listings, counted: every listed directory once.
  std::map<std::string, int> listings;
  // The listing function records each URL path before it calls listDirectoryNames, so the search
  // lists folders as usual but each listing is counted.
  FileFinder counting(
      AppFileRule::shared(),
      [&](const platform::URL& url) {
        listings[url.path()]++;
        return listDirectoryNames(url);
      },
      entryExists);
  // The loop runs over the groups of one untimed application scan, which the lambda returns as
  // soon as appsDone is set.
  for (const auto& [id, bundles] : [&] {
         auto waiter = std::make_shared<Waiter>();
         auto finder = AppFileFinder::make();
         finder->delegate = waiter;
         finder->scan();
         platform::MainQueue::runUntil([&] { return waiter->appsDone; }, std::chrono::minutes(5));
         return waiter->groups;
       }()) {
    // The matchers for this group are those of its own identifier plus those of every nested
    // identifier in each of its bundles. The search accepts only those matchers and discards every
    // result, so only the listings it makes are recorded.
    auto ids = AppFileRule::shared().matcherIDs(id.origin());
    for (const auto& bundle : bundles) {
      for (const auto& nested : bundle->bundleIDs()) {
        auto more = AppFileRule::shared().matcherIDs(nested.origin());
        ids.insert(more.begin(), more.end());
      }
    }
    counting.search([&](MatcherID m) { return ids.count(m) > 0; },
                    [](const OptionalID&, const FileInfoPtr&, const AppFileKind&, const RuleID&) {});
  }
  // Example: listings {a: 1, b: 3} gives listed = 4, distinct_dirs = 2 and dirs_listed_twice = 1.
  int listed = 0, repeated = 0;
  for (auto& [path, count] : listings) {
    listed += count;
    if (count > 1) ++repeated;
  }
  state.counters["listings"] = listed;
  state.counters["distinct_dirs"] = static_cast<double>(listings.size());
  state.counters["dirs_listed_twice"] = repeated;
}

BENCHMARK(BM_UninstallerScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// Finding the application bundles of the whole volume: the first call walks it, later
// ones examine each folder and reread only those that changed.
void BM_AppDiscovery(benchmark::State& state) {
  volume();
  // With argument 0, the index is cleared before every pass, so each call walks the whole volume.
  // With argument 1, passes after the first reuse the index. The statistics come from the final
  // pass only.
  const bool cold = state.range(0) == 0;
  std::size_t found = 0;
  for (auto _ : state) {
    if (cold) AppBundleIndex::shared().clear();
    found = appURLCandidates({}).size();
  }
  const auto statistics = AppBundleIndex::shared().lastStatistics();
  state.counters["bundles"] = static_cast<double>(found);
  state.counters["folders_examined"] = static_cast<double>(statistics.foldersExamined);
  state.counters["folders_listed"] = static_cast<double>(statistics.foldersListed);
}

BENCHMARK(BM_AppDiscovery)->Arg(0)->Arg(1)->ArgNames({"cached"})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
