// The machine's memory as the kernel counts it, in the shape the monitors use: the
// host's page counters. Linux keeps no such record, so the counters are assembled
// from /proc/meminfo and /proc/vmstat:
//   free        nr_free_pages
//   active      nr_active_anon + nr_active_file
//   inactive    nr_inactive_anon + nr_inactive_file
//   wire        nr_unevictable + SUnreclaim + KernelStack + PageTables (kernel memory
//               and locked pages, which cannot be paged out)
//   purgeable   0 (pages an application may discard are not counted apart)
//   speculative 0 (read-ahead pages sit on the file lists, counted as external)
//   compressor  Zswap (the compressed pool)
//   external    nr_active_file + nr_inactive_file (file-backed pages)
//   internal    nr_active_anon + nr_inactive_anon (anonymous pages)
//   total uncompressed pages in the compressor  Zswapped
// Values that /proc/meminfo gives in kB are converted to pages of `pageSize`.
// Every reader takes the folder /proc is read from, so tests can hand it fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct VMStatistics {
  std::uint64_t freeCount = 0;
  std::uint64_t activeCount = 0;
  std::uint64_t inactiveCount = 0;
  std::uint64_t wireCount = 0;
  std::uint64_t purgeableCount = 0;
  std::uint64_t speculativeCount = 0;
  std::uint64_t compressorPageCount = 0;
  std::uint64_t externalPageCount = 0;
  std::uint64_t internalPageCount = 0;
  std::uint64_t totalUncompressedPagesInCompressor = 0;
};

// The page size of the machine; 0 when unknown.
std::uint64_t systemPageSize();

// MemTotal of /proc/meminfo, in bytes; none when missing.
std::optional<std::uint64_t> totalMemoryFromMeminfo(std::string_view meminfo);
// MemAvailable (the kernel's estimate of what can be allocated without swapping), in bytes.
std::optional<std::uint64_t> availableMemoryFromMeminfo(std::string_view meminfo);
// The counters above from the texts of /proc/meminfo and /proc/vmstat; none when a
// required field is missing or `pageSize` is 0.
std::optional<VMStatistics> vmStatisticsFromText(std::string_view meminfo, std::string_view vmstat,
                                                 std::uint64_t pageSize);

// The same read from `procRoot` ("/proc").
std::optional<std::uint64_t> readTotalMemory(const std::string& procRoot = "/proc");
std::optional<std::uint64_t> readAvailableMemory(const std::string& procRoot = "/proc");
std::optional<VMStatistics> readVMStatistics(std::uint64_t pageSize, const std::string& procRoot = "/proc");

// A whole small file (a /proc or /sys entry); none when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path);

}  // namespace tw::platform
