// Cumulative CPU ticks per processor; the caller turns two readings into a load.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tw {

struct CPULoadInfo {
  std::uint32_t user = 0;
  std::uint32_t system = 0;
  std::uint32_t idle = 0;
};

// One entry per processor, or none when the counters cannot be read. The counters
// are 32-bit and wrap; differences of unsigned readings stay right across a wrap.
std::optional<std::vector<CPULoadInfo>> GetCPULoadInfo();

}  // namespace tw
