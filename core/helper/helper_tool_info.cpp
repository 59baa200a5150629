/*
 * Reads the property list embedded as an ELF section of a tool, compares version texts, and finds
 * the tool this program ships. embeddedInfoString parses what embeddedInfoPlist extracts through
 * elfSection. shippedToolPath first checks an override that setShippedToolPath stores under one
 * process-wide mutex, then probes a fixed list of places.
 */
#include "core/helper/helper_tool_info.h"

#include <elf.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/foundation/plist_text.h"
#include "core/helper/helper_protocol.h"
#include "platform/process.h"
#include "tw_install_dirs.h"

namespace tw::helpertool {
namespace {

// Loops until every byte is in; a zero return (end of file before size bytes) fails just like an
// error.
bool readAt(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, offset);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Finds a section by name in a 64-bit little-endian ELF file.
std::optional<std::string> elfSection(int fd, const char* wanted) {
  struct stat st {};
  // Only a regular file is parsed, so a FIFO or device opened without blocking is rejected before
  // any read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  Elf64_Ehdr eh;
  if (!readAt(fd, &eh, sizeof eh, 0)) return std::nullopt;
  // Accepts only a 64-bit little-endian ELF with a plausible section table: at most 4096 entries
  // of the expected size, a name-table index inside the table, and the whole table within the
  // file.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum ||
      eh.e_shoff + std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > fileSize) {
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!readAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), static_cast<off_t>(eh.e_shoff))) {
    return std::nullopt;
  }
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // The name table and any section read are capped at 1 MiB, which bounds the allocation a corrupt
  // header could force.
  if (names.sh_offset + names.sh_size > fileSize || names.sh_size > (1u << 20)) return std::nullopt;
  std::string nameTable(names.sh_size, '\0');
  if (!readAt(fd, nameTable.data(), nameTable.size(), static_cast<off_t>(names.sh_offset))) return std::nullopt;
  for (const Elf64_Shdr& s : sections) {
    // A name offset past the table, or a SHT_NOBITS section (no bytes in the file), is skipped;
    // the first section with the wanted name wins.
    if (s.sh_name >= nameTable.size() || s.sh_type == SHT_NOBITS) continue;
    if (std::strcmp(nameTable.c_str() + s.sh_name, wanted) != 0) continue;
    if (s.sh_offset + s.sh_size > fileSize || s.sh_size > (1u << 20)) return std::nullopt;
    std::string data(s.sh_size, '\0');
    if (!readAt(fd, data.data(), data.size(), static_cast<off_t>(s.sh_offset))) return std::nullopt;
    // The section holds a C string: drop the terminator and any padding.
    auto end = data.find('\0');
    if (end != std::string::npos) data.resize(end);
    return data;
  }
  return std::nullopt;
}

struct ShippedPathState {
  std::mutex mutex;
  std::optional<std::string> path;
};
ShippedPathState& shippedState() {
  static ShippedPathState s;
  return s;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> embeddedInfoPlist(const std::string& path) {
  // Non-blocking: a FIFO in the tools folder must not hold a scan up (only a regular
  // file is read, see elfSection).
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // With O_NOFOLLOW, a symbolic link at path makes open fail, so the result is nothing.
  if (fd < 0) return std::nullopt;
  auto data = elfSection(fd, kInfoPlistSection);
  close(fd);
  return data;
}

std::optional<std::string> embeddedInfoString(const std::string& path, const std::string& key) {
  auto data = embeddedInfoPlist(path);
  // An empty section counts as missing, as does text that does not parse.
  if (!data || data->empty()) return std::nullopt;
  plist_t root = parsePlist(*data);
  if (!root) return std::nullopt;
  std::optional<std::string> result;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, key.c_str());
    result = plistText(node);
  }
  plist_free(root);
  return result;
}

// Example: "1.0.10" against "1.0.9" matches 1, ".", 0 and ".", then compares the runs 10 and 9 by
// length, 2 against 1, giving 1. "007" equals "7", and "1.0" comes before "1.0.1" because only b
// has text left.
int compareVersions(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      // Compare the digit runs as numbers: skip leading zeros, then length, then digits.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t si = i, sj = j;
      while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
      while (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
      std::size_t la = i - si, lb = j - sj;
      if (la != lb) return la < lb ? -1 : 1;
      int c = a.compare(si, la, b, sj, lb);
      if (c != 0) return c < 0 ? -1 : 1;
    } else {
      // Outside digit runs, characters compare as unsigned bytes, so a digit against a letter is
      // decided by their codes.
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i, ++j;
    }
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string shippedToolPath() {
  {
    std::lock_guard lock(shippedState().mutex);
    // A set path is returned as it is, with no check that it exists; the lock is released before
    // the file system is probed.
    if (shippedState().path) return *shippedState().path;
  }
  std::string exe = platform::currentExecutablePath();
  std::string dir = exe.substr(0, exe.rfind('/'));
  std::string label = HelperTool::kLabel;
  // The second candidate drops "Contents/" from kShippedRelativePath, so an executable in a
  // subfolder of a bundle's Contents resolves to Contents/Library/LaunchServices.
  const std::string candidates[] = {
      dir + "/" + label,
      dir + "/../" + std::string(HelperTool::kShippedRelativePath).substr(std::strlen("Contents/")),
      dir + "/../helper/" + label,
      dir + "/../lib/tidewell/" + label,
      dir + "/../libexec/tidewell/" + label,
      std::string(TW_INSTALL_LIBEXECDIR) + "/tidewell/" + label,
  };
  for (const auto& candidate : candidates) {
    if (exists(candidate)) return candidate;
  }
  // When no candidate exists, the path next to the executable is returned anyway, so the result
  // need not exist.
  return candidates[0];
}

// Passing nothing clears the override, and later calls search again.
void setShippedToolPath(std::optional<std::string> path) {
  std::lock_guard lock(shippedState().mutex);
  shippedState().path = std::move(path);
}

}  // namespace tw::helpertool
