// The Linux applications' discovery and leftover search, cold each time (every record
// read again): over a generated Debian tree with 3,000 packages (a tenth of them with a
// desktop entry, about a hundred files listed each), and over this machine itself.
// Goals: discovery under 0.3 s, the leftover list and files under 1 s.
#include "tw_source_dir.h"
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/apps/app_discovery.h"
#include "core/foundation/resources.h"
#include "core/rules/app_file_rule.h"
#include "core/scan/app_file_finder.h"
#include "platform/dispatch.h"
#include "platform/linux/linux_applications.h"
#include "platform/locations.h"

namespace {

using namespace tw;

const std::string& tree() {
  static const std::string path = [] {
    const char* env = std::getenv("TW_BENCH_LINUX_TREE");
    std::string out = env ? env : "/tmp/tidewell-bench-linux-3000";
    std::string command = "python3 " TW_SOURCE_DIR "/scripts/linux_sample_tree.py '" + out + "' 3000 >&2";
    if (std::system(command.c_str()) != 0) std::abort();
    return out;
  }();
  return path;
}

void useTree() {
  platform::Locations::setRoot(tree());
  platform::Locations::setHome(tree() + "/home/sam");
}

void useLiveSystem() {
  platform::Locations::reset();
}

void BM_Discovery(benchmark::State& state, void (*system)()) {
  system();
  std::size_t found = 0;
  for (auto _ : state) {
    platform::LinuxSystem::forget();
    found = uninstallerAppURLs().size();
  }
  state.counters["bundles"] = static_cast<double>(found);
}

class Waiter final : public LeftoverFileFinderDelegate {
 public:
  void didFindLeftover(const std::string& id) override { ids.emplace_back(id); }
  void didFinishScanningLeftovers() override { listDone = true; }
  void didFindLeftoverFiles(const CaseInsensitiveString&, const std::vector<AppFile>& found) override {
    files += found.size();
  }
  void didFinishScanningLeftoverFiles() override { filesDone = true; }
  std::vector<CaseInsensitiveString> ids;
  bool listDone = false, filesDone = false;
  std::size_t files = 0;
};

void BM_Leftovers(benchmark::State& state, void (*system)()) {
  platform::MainQueue::adoptCurrentThread();
  system();
  // The rules for this system's home folder; loading them is not what is measured.
  const auto document = resourceData("linuxRuleInfo", "txt");
  if (!document) std::abort();
  const RuleManager rules = RuleManager::fromEncrypted(*document);
  const AppFileRule forest(rules, true);
  std::size_t leftovers = 0, files = 0;
  for (auto _ : state) {
    platform::LinuxSystem::forget();
    auto waiter = std::make_shared<Waiter>();
    auto finder = AppFileFinder::make(rules, forest);
    finder->leftoverDelegate = waiter;
    finder->startScanLeftoversList();
    platform::MainQueue::runUntil([&] { return waiter->listDone; }, std::chrono::seconds(60));
    finder->startScanLeftoverFiles(waiter->ids);
    platform::MainQueue::runUntil([&] { return waiter->filesDone; }, std::chrono::seconds(60));
    leftovers = waiter->ids.size();
    files = waiter->files;
  }
  state.counters["leftovers"] = static_cast<double>(leftovers);
  state.counters["files"] = static_cast<double>(files);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Discovery, tree3000, useTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Discovery, liveSystem, useLiveSystem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Leftovers, tree3000, useTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Leftovers, liveSystem, useLiveSystem)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
