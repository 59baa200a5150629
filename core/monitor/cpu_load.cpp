#include "core/monitor/cpu_load.h"

#include "platform/processor_ticks.h"

namespace tw {

std::optional<std::vector<CPULoadInfo>> GetCPULoadInfo() {
  auto processors = platform::readProcessorTicks();
  if (!processors) return std::nullopt;
  std::vector<CPULoadInfo> loads;
  loads.reserve(processors->size());
  for (const auto& ticks : *processors) {
    loads.push_back({static_cast<std::uint32_t>(ticks.user), static_cast<std::uint32_t>(ticks.system),
                     static_cast<std::uint32_t>(ticks.idle)});
  }
  return loads;
}

}  // namespace tw
