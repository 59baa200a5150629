// The folder walk behind every folder size, over a tree made by gen-tree.sh
// (TW_TREE_CORPUS, default /tmp/tw-tree). Compare with `du -sB1 TREE`; the walk's
// total is du's minus the folders' own blocks (and counts hard links per name).
// Also the listing of the corpus's widest folder with resource values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/foundation/file_info.h"
#include "core/foundation/file_manager.h"

namespace {

std::string corpus() {
  const char* dir = std::getenv("TW_TREE_CORPUS");
  return dir ? dir : "/tmp/tw-tree";
}

void BM_GetDirectorySize(benchmark::State& state) {
  std::int64_t total = 0;
  for (auto _ : state) total = tw::GetDirectorySize(corpus().c_str(), nullptr, nullptr);
  state.counters["bytes"] = static_cast<double>(total);
}

void BM_ListWideFolder(benchmark::State& state) {
  std::size_t count = 0;
  auto url = tw::platform::URL::fileURL(corpus() + "/wide", true);
  std::vector<tw::URLResourceKey> keys;
  if (state.range(0)) keys = {tw::URLResourceKey::fileSize, tw::URLResourceKey::isDirectory};
  for (auto _ : state) count = tw::FileManager::resources(url, keys).value_or(std::vector<tw::URLResource>{}).size();
  state.counters["entries"] = static_cast<double>(count);
}

}  // namespace

BENCHMARK(BM_GetDirectorySize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListWideFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
