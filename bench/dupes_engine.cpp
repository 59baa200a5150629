// The duplicate engine alone (no queues, no output) over a corpus made by
// gen-dupes.sh or gen-images.sh. Corpus: $TW_DUPES_CORPUS (default /tmp/dff-dupes).
// Threads: the benchmark argument (0 = one per processor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "dff/duplicate_file_finder.h"

namespace {

std::string corpus() {
  const char* dir = std::getenv("TW_DUPES_CORPUS");
  return dir ? dir : "/tmp/dff-dupes";
}

void findDuplicates(benchmark::State& state, bool onlyDuplicates) {
  std::size_t groups = 0;
  for (auto _ : state) {
    dff::DuplicateFileFinder finder(nullptr, nullptr);
    finder.roots = {dff::Path(corpus())};
    finder.minFileSize = 1;
    finder.setHashThreads(static_cast<unsigned>(state.range(0)));
    dff::Groups duplicates, similar;
    finder.find(duplicates, similar, onlyDuplicates);
    groups = duplicates.size() + similar.size();
    finder.releaseFiles();
  }
  state.counters["groups"] = static_cast<double>(groups);
}

void BM_DuplicatesOnly(benchmark::State& state) { findDuplicates(state, true); }
void BM_DuplicatesAndSimilar(benchmark::State& state) { findDuplicates(state, false); }

}  // namespace

BENCHMARK(BM_DuplicatesOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DuplicatesAndSimilar)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
