// The disk-usage scan over a tree made by gen-tree.sh (TW_TREE_CORPUS, default
// /tmp/tw-tree): the whole scan with each way of examining entries, and the folder
// reader alone on one thread (one statx call per entry
// against batches through io_uring). bench/usage-compare.sh puts the scan side by side
// with du, gdu and ncdu.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/space/disk_usage.h"
#include "platform/dispatch.h"
#include "platform/folder_reader.h"

namespace {

using tw::platform::FolderReader;

std::string corpus() {
  const char* dir = std::getenv("TW_TREE_CORPUS");
  return dir ? dir : "/tmp/tw-tree";
}

void BM_DiskUsageScan(benchmark::State& state) {
  FolderReader::setDefaultStatMode(static_cast<FolderReader::StatMode>(state.range(0)));
  tw::platform::MainQueue::adoptCurrentThread();
  std::int64_t total = 0;
  for (auto _ : state) {
    auto provider = tw::getDiskUsageProvider();
    std::atomic<bool> done{false};
    provider->onCompletion = [&](std::shared_ptr<tw::DiskUsageTreeNode> root) {
      total = root ? root->size() : -1;
      done = true;
    };
    provider->start(corpus());
    tw::platform::MainQueue::runUntil([&] { return done.load(); }, std::chrono::minutes(5));
  }
  FolderReader::setDefaultStatMode(FolderReader::StatMode::batched);
  state.counters["bytes"] = static_cast<double>(total);
}

void BM_FolderReaderOneThread(benchmark::State& state) {
  FolderReader reader(static_cast<FolderReader::StatMode>(state.range(0)));
  std::uint64_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    std::vector<std::string> stack{corpus()};
    while (!stack.empty()) {
      std::string folder = std::move(stack.back());
      stack.pop_back();
      reader.read(folder, 65536, [&](const tw::platform::FolderEntryAttributes& entry, const auto&) {
        ++entries;
        if (entry.type == tw::platform::FolderEntryType::directory) stack.push_back(folder + "/" + std::string(entry.name));
      });
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel(reader.statMode() == FolderReader::StatMode::batched ? "io_uring" : "statx");
}

}  // namespace

// Argument: 0 = one statx call per entry, 1 = batched through io_uring.
BENCHMARK(BM_DiskUsageScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// One scan: after dropping the kernel's caches, the cold figure.
BENCHMARK(BM_DiskUsageScan)->Name("BM_DiskUsageScanOnce")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FolderReaderOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
