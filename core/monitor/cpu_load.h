// Cumulative CPU ticks per processor; the caller turns two readings into a load.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tw::platform {
struct ProcessorTicks;
}

namespace tw {

struct CPULoadInfo {
  std::uint32_t user = 0;
  std::uint32_t system = 0;
  std::uint32_t idle = 0;
};

// One entry per processor, or none when the counters cannot be read. The counters
// are 32-bit and wrap; differences of unsigned readings stay right across a wrap.
std::optional<std::vector<CPULoadInfo>> GetCPULoadInfo();
// One processor's ticks as a load: niced work is user time, and time the hypervisor
// took (steal) is busy time, counted with the system's, so neither reads as idle.
CPULoadInfo cpuLoadInfo(const platform::ProcessorTicks& ticks);

}  // namespace tw
