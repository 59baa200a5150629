/*
 * Reads each processor's cumulative ticks and folds them into the three counters of CPULoadInfo,
 * one entry per processor in the order the platform reports them.
 */
#include "core/monitor/cpu_load.h"

#include "platform/processor_ticks.h"

namespace tw {

CPULoadInfo cpuLoadInfo(const platform::ProcessorTicks& ticks) {
  return {static_cast<std::uint32_t>(ticks.user + ticks.nice), static_cast<std::uint32_t>(ticks.system + ticks.steal),
          static_cast<std::uint32_t>(ticks.idle)};
}

std::optional<std::vector<CPULoadInfo>> GetCPULoadInfo() {
  auto processors = platform::readProcessorTicks();
  // A failed read gives no vector at all, which callers can tell apart from an empty one.
  if (!processors) return std::nullopt;
  std::vector<CPULoadInfo> loads;
  loads.reserve(processors->size());
  for (const auto& ticks : *processors) {
    loads.push_back(cpuLoadInfo(ticks));
  }
  return loads;
}

}  // namespace tw
