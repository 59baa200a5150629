/*
 * Parses per-interface byte counters out of net/dev text, keeping the name, received bytes and
 * sent bytes, and asks a callback whether each interface is loopback. The reader takes proc and
 * sys roots, so both paths can be redirected.
 */
#include "platform/network_counters.h"

#include <cstdlib>

#include "platform/memory_statistics.h"
#include "platform/text_lines.h"

namespace tw::platform {
namespace {

constexpr unsigned long kLoopbackFlag = 0x8;

// Also drops a trailing carriage return; all-blank input gives an empty view.
std::string_view trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<InterfaceCounters> interfaceCountersFromText(std::string_view text,
                                                         const std::function<bool(const std::string&)>& isLoopback) {
  std::vector<InterfaceCounters> interfaces;
  forEachLine(text, [&](std::string_view line) {
    // "  eth0: rxbytes rxpackets errs drop fifo frame compressed multicast txbytes ..."
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(trimmed(line.substr(0, colon)));
    if (name.empty() || name.find('|') != std::string::npos) return;  // header lines
    std::uint64_t fields[9] = {};
    // Nine numbers must follow the colon: "eth0: 100 2 0 0 0 0 0 0 300" gives bytesIn 100 and
    // bytesOut 300.
    if (readNumbers(line, colon + 1, fields, 9) < 9) return;
    InterfaceCounters counters;
    counters.name = name;
    counters.bytesIn = fields[0];
    counters.bytesOut = fields[8];
    counters.loopback = isLoopback ? isLoopback(name) : false;
    interfaces.push_back(std::move(counters));
  });
  return interfaces;
}

bool isLoopbackInterface(const std::string& name, const std::string& sysRoot) {
  // Names with a slash, and dot-only names, are refused so they cannot step outside the net
  // folder.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
  if (auto flags = readSmallFile(sysRoot + "/class/net/" + name + "/flags")) {
    char* endOfNumber = nullptr;
    unsigned long value = std::strtoul(flags->c_str(), &endOfNumber, 0);
    // The flag bit decides only when strtoul read a number; a missing or non-numeric flags file
    // falls back to the name "lo".
    if (endOfNumber != flags->c_str()) return (value & kLoopbackFlag) != 0;
  }
  return name == "lo";
}

std::optional<std::vector<InterfaceCounters>> readInterfaceCounters(const std::string& procRoot,
                                                                    const std::string& sysRoot) {
  auto text = readSmallFile(procRoot + "/net/dev");
  if (!text) return std::nullopt;
  return interfaceCountersFromText(*text, [&](const std::string& name) { return isLoopbackInterface(name, sysRoot); });
}

}  // namespace tw::platform
