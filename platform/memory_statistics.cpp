/*
 * Turns the texts of /proc/meminfo and /proc/vmstat into name → number maps and builds from them
 * memory totals in bytes and the VMStatistics page counters. The parsing functions take text only.
 * The read functions load files under procRoot with readSmallFile and pass the text on. meminfo
 * values are in kB and are scaled by 1024; vmstat values are already page counts.
 */
#include "platform/memory_statistics.h"
#include "platform/text_lines.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <map>

namespace tw::platform {
namespace {

// "Name:   1234 kB" or "name 1234" lines → name → number (units dropped).
std::map<std::string, std::uint64_t, std::less<>> numberedLines(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> values;
  forEachLine(text, [&](std::string_view line) {
    // The name ends at the first colon, space or tab: "MemTotal:  16384 kB" gives "MemTotal",
    // "nr_free_pages 1234" gives "nr_free_pages".
    std::size_t nameEnd = line.find_first_of(": \t");
    // A line that starts with a separator, or has none, is skipped.
    if (nameEnd == 0 || nameEnd == std::string_view::npos) return;
    std::string_view rest = line.substr(nameEnd);
    // The value is the first run of digits after the name; from_chars stops at the unit, so " kB"
    // is ignored.
    std::size_t digits = rest.find_first_of("0123456789");
    if (digits == std::string_view::npos) return;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(rest.data() + digits, rest.data() + rest.size(), value);
    // A number too large for 64 bits makes from_chars fail, and the line is skipped.
    if (ec != std::errc()) return;
    // emplace keeps the first of two lines with the same name.
    values.emplace(std::string(line.substr(0, nameEnd)), value);
  });
  return values;
}

}  // namespace

std::uint64_t systemPageSize() {
  long size = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when the size cannot be found, reported as 0.
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

std::optional<std::uint64_t> totalMemoryFromMeminfo(std::string_view meminfo) {
  auto values = numberedLines(meminfo);
  auto it = values.find("MemTotal");
  if (it == values.end()) return std::nullopt;
  // MemTotal 16384 kB gives 16384 × 1024 = 16777216 bytes.
  return it->second * 1024;
}

std::optional<std::uint64_t> availableMemoryFromMeminfo(std::string_view meminfo) {
  auto values = numberedLines(meminfo);
  auto it = values.find("MemAvailable");
  if (it == values.end()) return std::nullopt;
  return it->second * 1024;
}

std::optional<VMStatistics> vmStatisticsFromText(std::string_view meminfo, std::string_view vmstat,
                                                 std::uint64_t pageSize) {
  // A zero page size would divide by zero in kbPages, so no counters are produced.
  if (pageSize == 0) return std::nullopt;
  const auto kb = numberedLines(meminfo);
  const auto pages = numberedLines(vmstat);
  auto page = [&](std::string_view name) -> std::optional<std::uint64_t> {
    auto it = pages.find(name);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  };
  // kB values as pages; absent ones (older kernels, no zswap) count as 0.
  auto kbPages = [&](std::string_view name) -> std::uint64_t {
    auto it = kb.find(name);
    // Truncating division: with 4096-byte pages, SUnreclaim 10 kB gives 10240 / 4096 = 2 pages.
    return it == kb.end() ? 0 : it->second * 1024 / pageSize;
  };
  auto freePages = page("nr_free_pages");
  auto activeAnon = page("nr_active_anon"), activeFile = page("nr_active_file");
  auto inactiveAnon = page("nr_inactive_anon"), inactiveFile = page("nr_inactive_file");
  // Only these five vmstat fields are required; every other field defaults to 0.
  if (!freePages || !activeAnon || !activeFile || !inactiveAnon || !inactiveFile) return std::nullopt;

  VMStatistics s;
  s.freeCount = *freePages;
  s.activeCount = *activeAnon + *activeFile;
  s.inactiveCount = *inactiveAnon + *inactiveFile;
  // nr_unevictable is already in pages; the three meminfo fields are converted from kB.
  s.wireCount = page("nr_unevictable").value_or(0) + kbPages("SUnreclaim") + kbPages("KernelStack") +
                kbPages("PageTables");
  s.purgeableCount = 0;
  s.speculativeCount = 0;
  s.compressorPageCount = kbPages("Zswap");
  s.externalPageCount = *activeFile + *inactiveFile;
  s.internalPageCount = *activeAnon + *inactiveAnon;
  s.totalUncompressedPagesInCompressor = kbPages("Zswapped");
  return s;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to end of file; hitting the end sets eof and fail, not bad, so only an I/O error rejects
  // the text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> readTotalMemory(const std::string& procRoot) {
  auto text = readSmallFile(procRoot + "/meminfo");
  return text ? totalMemoryFromMeminfo(*text) : std::nullopt;
}

std::optional<std::uint64_t> readAvailableMemory(const std::string& procRoot) {
  auto text = readSmallFile(procRoot + "/meminfo");
  return text ? availableMemoryFromMeminfo(*text) : std::nullopt;
}

std::optional<VMStatistics> readVMStatistics(std::uint64_t pageSize, const std::string& procRoot) {
  auto meminfo = readSmallFile(procRoot + "/meminfo");
  auto vmstat = readSmallFile(procRoot + "/vmstat");
  // Both files must be readable before either is parsed.
  if (!meminfo || !vmstat) return std::nullopt;
  return vmStatisticsFromText(*meminfo, *vmstat, pageSize);
}

}  // namespace tw::platform
