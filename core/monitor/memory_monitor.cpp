/*
 * Derives total and free memory from the kernel's page counters, and makes the system give back
 * cached memory. FreeUpMemory reads the counters and asks memoryToReclaim for an amount.
 * allocateAndRelease then builds a chain of filled blocks of that size and frees the chain. Total
 * memory and page size are read once and cached. A zero from either of them stops GetMemoryInfo
 * and FreeUpMemory before any counters are read.
 */
#include "core/monitor/memory_monitor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tw {
namespace {

// 512 filled bytes plus an 8-byte link; the static_assert below holds this only where pointers are
// 8 bytes and add no padding.
constexpr std::size_t kBlockSize = 520;
constexpr std::size_t kFilledBytes = 512;

// A block's first 512 bytes are filled; the last 8 link to the previous block.
struct Block {
  unsigned char payload[kFilledBytes];
  Block* previous;
};
static_assert(sizeof(Block) == kBlockSize);

// Walks the chain back from the newest block, so the blocks are freed in reverse order of
// allocation.
void freeChain(Block* last) {
  while (last) {
    Block* previous = last->previous;
    std::free(last);
    last = previous;
  }
}

}  // namespace

std::uint64_t GetTotalMemory() {
  // Zero means "not read yet", so a failed read (0) is tried again on the next call. Two threads
  // may both read, and each stores the same value.
  static std::atomic<std::uint64_t> cached{0};
  std::uint64_t total = cached.load();
  if (total == 0) {
    total = platform::readTotalMemory().value_or(0);
    cached.store(total);
  }
  return total;
}

std::uint64_t GetMemoryPageSize() {
  static std::atomic<std::uint64_t> cached{0};
  std::uint64_t size = cached.load();
  if (size == 0) {
    size = platform::systemPageSize();
    cached.store(size);
  }
  return size;
}

// Pages are converted to bytes only after purgeable and external pages are subtracted. For
// example, 1000 counted and 200 discounted pages at 4096 bytes make 3,276,800 used bytes, which
// from a total of 8,000,000 leaves 4,723,200 free.
std::uint64_t GetFreeMemory(const VMStatistics64& s, std::uint64_t total, std::uint64_t pageSize) {
  const std::uint64_t counted = s.activeCount + s.inactiveCount + s.speculativeCount + s.wireCount +
                                s.compressorPageCount;
  const std::uint64_t discounted = s.purgeableCount + s.externalPageCount;
  const std::uint64_t usedPages = counted > discounted ? counted - discounted : 0;
  const std::uint64_t used = usedPages * pageSize;
  return used < total ? total - used : 0;
}

std::optional<MemoryInfo> GetMemoryInfo() {
  const std::uint64_t total = GetTotalMemory();
  const std::uint64_t pageSize = GetMemoryPageSize();
  if (total == 0 || pageSize == 0) return std::nullopt;
  auto stats = platform::readVMStatistics(pageSize);
  if (!stats) return std::nullopt;
  return MemoryInfo{total, GetFreeMemory(*stats, total, pageSize)};
}

std::uint64_t memoryToReclaim(const VMStatistics64& s, std::uint64_t total, std::uint64_t pageSize,
                              std::optional<std::uint64_t> available) {
  // Inactive and purgeable pages are not busy, so they count toward what can be reclaimed.
  const std::uint64_t busy = pageSize * (s.activeCount + s.wireCount + s.compressorPageCount + s.speculativeCount);
  std::uint64_t amount = busy < total ? total - busy : 0;
  if (available) {
    // Keeps a twentieth of the total free. With 16 GiB total, 10 GiB busy and 4 GiB available, the
    // amount is min(6, 4 − 0.8) = 3.2 GiB.
    const std::uint64_t margin = total / 20;
    amount = std::min(amount, *available > margin ? *available - margin : 0);
  }
  return amount;
}

std::uint64_t allocateAndRelease(std::uint64_t amount, const std::function<bool()>& shouldStop) {
  std::mt19937_64 random(std::random_device{}());
  Block* last = nullptr;
  std::uint64_t allocated = 0;
  std::uint64_t blocks = 0;
  // The loop counts 520 bytes per block and may overshoot by up to one block: an amount of 1000
  // gives 2 blocks.
  while (allocated < amount) {
    if (shouldStop && shouldStop()) break;
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    if (!block) break;
    // Writing each block in 8-byte words touches all its pages, so they are really taken rather
    // than merely reserved.
    for (std::size_t i = 0; i < kFilledBytes; i += 8) {
      const std::uint64_t word = random();
      std::memcpy(block->payload + i, &word, 8);
    }
    block->previous = last;
    last = block;
    allocated += kBlockSize;
    ++blocks;
  }
  // The whole chain is freed once at the end, also after a stop or a failed malloc.
  freeChain(last);
  return blocks;
}

void FreeUpMemory(const std::function<bool()>& shouldStop) {
  const std::uint64_t total = GetTotalMemory();
  const std::uint64_t pageSize = GetMemoryPageSize();
  if (total == 0 || pageSize == 0) return;
  auto stats = platform::readVMStatistics(pageSize);
  if (!stats) return;
  const std::uint64_t amount = memoryToReclaim(*stats, total, pageSize, platform::readAvailableMemory());
  if (amount == 0) return;
  allocateAndRelease(amount, shouldStop);
}

void printOutStat(const VMStatistics64& s, std::uint64_t pageSize) {
  // Converts pages to GiB as pages × page size / 2^30: 262,144 pages of 4096 bytes print as 1.00.
  auto gb = [&](std::uint64_t pages) { return static_cast<double>(pages) * static_cast<double>(pageSize) / (1024.0 * 1024.0 * 1024.0); };
  std::printf("active_count: %.2f\n", gb(s.activeCount));
  std::printf("inactive_count: %.2f\n", gb(s.inactiveCount));
  std::printf("free_count: %.2f\n", gb(s.freeCount));
  std::printf("purgeable_count: %.2f\n", gb(s.purgeableCount));
  std::printf("speculative_count: %.2f\n", gb(s.speculativeCount));
  std::printf("internal_page_count: %.2f\n", gb(s.internalPageCount));
  std::printf("external_page_count: %.2f\n", gb(s.externalPageCount));
  std::printf("total_uncompressed_pages_in_compressor: %.2f\n", gb(s.totalUncompressedPagesInCompressor));
  // The "app" figure is active plus inactive, less external and purgeable, all in GiB.
  const double app = gb(s.activeCount) + gb(s.inactiveCount) - gb(s.externalPageCount) - gb(s.purgeableCount);
  std::printf("app: %.2f\n", app);
  std::printf("wire_count: %.2f\n", gb(s.wireCount));
  std::printf("compressor_page_count: %.2f\n", gb(s.compressorPageCount));
  std::printf("================================\n");
}

}  // namespace tw
