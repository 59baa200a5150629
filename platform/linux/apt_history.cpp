/*
 * Collects the names of packages apt removed or purged from every history log in /var/log/apt of
 * the scanned tree. removedPackages lists the log names, reads each with a size cap, gunzips the
 * .gz ones and hands the text to removedPackagesInHistory, which picks the Remove and Purge lines
 * and has addEntries split them into names.
 */
#include "platform/linux/apt_history.h"

#include <dirent.h>
#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/regular_file.h"

namespace tw::platform {
namespace {

// Logs are rotated long before this; a bigger file is not a history log.
constexpr std::size_t kMaximumLogSize = 256u << 20;

// Accepts "history.log", "history.log.1" and "history.log.2.gz"; rejects "history.log.gz" (nothing
// left after the suffix) and "history.log.1a".
bool isHistoryLogName(std::string_view name) {
  constexpr std::string_view base = "history.log";
  if (name.substr(0, base.size()) != base) return false;
  name.remove_prefix(base.size());
  if (name.empty()) return true;
  if (name.front() != '.') return false;
  name.remove_prefix(1);
  if (name.size() >= 3 && name.substr(name.size() - 3) == ".gz") name.remove_suffix(3);
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> gunzip(const std::string& data) {
  // Eighteen bytes is the smallest gzip stream: a ten-byte header and an eight-byte trailer.
  if (data.size() < 18) return std::nullopt;
  // The last four bytes give the plain size (modulo 4 GiB, far above our limit).
  const auto* tail = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
  const std::size_t plainSize = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<std::size_t>(tail[3]) << 24);
  if (plainSize > kMaximumLogSize) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) return std::nullopt;
  // The buffer is sized from the trailer; a stream that inflates to less is cut to what was
  // written, and one that needs more fails.
  std::string plain(plainSize, '\0');
  std::size_t written = 0;
  if (libdeflate_gzip_decompress(decompressor.get(), data.data(), data.size(), plain.data(), plain.size(), &written) !=
      LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }
  plain.resize(written);
  return plain;
}

void addEntries(std::string_view list, std::set<std::string>& names) {
  // "a:amd64 (1.0), b:amd64 (2.0)": a name, then its version in parentheses.
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (list[at] == ' ' || list[at] == ',')) ++at;
    std::size_t end = list.find_first_of(" (,", at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(at, end - at);
    if (auto colon = name.find(':'); colon != std::string_view::npos) name = name.substr(0, colon);
    if (!name.empty()) names.emplace(name);
    at = end;
    while (at < list.size() && list[at] == ' ') ++at;
    // A parenthesised version is skipped up to its closing bracket, commas inside included;
    // without a closing bracket the rest of the list is dropped.
    if (at < list.size() && list[at] == '(') {
      std::size_t close = list.find(')', at);
      at = close == std::string_view::npos ? list.size() : close + 1;
    }
  }
}

}  // namespace

std::set<std::string> removedPackagesInHistory(std::string_view text) {
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    for (std::string_view key : {std::string_view("Remove: "), std::string_view("Purge: ")}) {
      // The key must start the line exactly, its space included.
      if (line.substr(0, key.size()) == key) addEntries(line.substr(key.size()), names);
    }
    // Past the last line start exceeds the size and the loop ends, so a missing final newline
    // loses nothing.
    start = end + 1;
  }
  return names;
}

std::set<std::string> removedPackages(const SystemTree& tree) {
  std::set<std::string> names;
  auto folder = tree.resolveSystemPath("/var/log/apt");
  if (!folder) return names;
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) return names;
  std::vector<std::string> logs;
  while (dirent* entry = ::readdir(dir)) {
    if (isHistoryLogName(entry->d_name)) logs.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& log : logs) {
    // Each log is capped at kMaximumLogSize as read, and a compressed one again through its
    // trailer once inflated.
    auto data = readRegularFile(*folder + "/" + log, kMaximumLogSize);
    if (!data) continue;
    if (log.size() > 3 && log.compare(log.size() - 3, 3, ".gz") == 0) data = gunzip(*data);
    if (!data) continue;
    auto found = removedPackagesInHistory(*data);
    names.insert(found.begin(), found.end());
  }
  return names;
}

}  // namespace tw::platform
