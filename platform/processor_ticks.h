// Cumulative CPU time of each processor, from the "cpuN" lines of /proc/stat (in
// clock ticks). The all-processor "cpu" line is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

struct ProcessorTicks {
  std::uint64_t user = 0;    // user (guest time included, as the kernel counts it)
  std::uint64_t nice = 0;    // nice (guest_nice included)
  std::uint64_t system = 0;  // system + irq + softirq
  std::uint64_t idle = 0;    // idle + iowait
  std::uint64_t steal = 0;   // time a hypervisor ran something else on this processor
};

// One entry per "cpuN" line, in the file's order; empty when there is none.
std::vector<ProcessorTicks> processorTicksFromText(std::string_view procStat);
// The same read from `procRoot`/stat; none when unreadable or without processors.
std::optional<std::vector<ProcessorTicks>> readProcessorTicks(const std::string& procRoot = "/proc");

}  // namespace tw::platform
