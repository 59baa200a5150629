// Memory readers for status displays: total memory, page size, used and free memory
// from the kernel's page counters, and a routine that makes the system give back
// cached memory by briefly allocating it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/memory_statistics.h"

namespace tw {

using VMStatistics64 = platform::VMStatistics;

struct MemoryInfo {
  std::uint64_t totalSize = 0;  // bytes
  std::uint64_t freeSize = 0;   // bytes
};

// Physical memory in bytes (read once and kept; a failed read is retried); 0 on failure.
std::uint64_t GetTotalMemory();
// The page size in bytes (kept like the total); 0 on failure.
std::uint64_t GetMemoryPageSize();
// total − (active + inactive + speculative + wire + compressor − purgeable − external) pages;
// 0 when the used pages exceed the total.
std::uint64_t GetFreeMemory(const VMStatistics64& stats, std::uint64_t total, std::uint64_t pageSize);
std::optional<MemoryInfo> GetMemoryInfo();

// Allocates and fills memory in 520-byte blocks up to what is neither active, wired
// nor compressed (but never past what the kernel says is available, less a twentieth
// of the total, so that nothing is pushed out to be killed), then frees it all.
// `shouldStop` is asked before each block; true frees everything at once.
void FreeUpMemory(const std::function<bool()>& shouldStop);
// The allocation loop of FreeUpMemory for a given amount: returns how many blocks were
// allocated (all freed again before returning).
std::uint64_t allocateAndRelease(std::uint64_t amount, const std::function<bool()>& shouldStop);
// The amount FreeUpMemory allocates for these readings (0: nothing to do).
std::uint64_t memoryToReclaim(const VMStatistics64& stats, std::uint64_t total, std::uint64_t pageSize,
                              std::optional<std::uint64_t> available);

// Logs the counters in gigabytes on standard output.
void printOutStat(const VMStatistics64& stats, std::uint64_t pageSize);

}  // namespace tw
