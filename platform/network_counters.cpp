#include "platform/network_counters.h"

#include <charconv>
#include <cstdlib>

#include "platform/memory_statistics.h"

namespace tw::platform {
namespace {

constexpr unsigned long kLoopbackFlag = 0x8;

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
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // "  eth0: rxbytes rxpackets errs drop fifo frame compressed multicast txbytes ..."
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trimmed(line.substr(0, colon)));
    if (name.empty() || name.find('|') != std::string::npos) continue;  // header lines
    std::uint64_t fields[9] = {};
    std::size_t count = 0;
    std::size_t pos = colon + 1;
    while (count < 9) {
      pos = line.find_first_not_of(' ', pos);
      if (pos == std::string_view::npos) break;
      auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), fields[count]);
      if (ec != std::errc()) break;
      ++count;
      pos = static_cast<std::size_t>(ptr - line.data());
    }
    if (count < 9) continue;
    InterfaceCounters counters;
    counters.name = name;
    counters.bytesIn = fields[0];
    counters.bytesOut = fields[8];
    counters.loopback = isLoopback ? isLoopback(name) : false;
    interfaces.push_back(std::move(counters));
  }
  return interfaces;
}

bool isLoopbackInterface(const std::string& name, const std::string& sysRoot) {
  if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
  if (auto flags = readSmallFile(sysRoot + "/class/net/" + name + "/flags")) {
    char* endOfNumber = nullptr;
    unsigned long value = std::strtoul(flags->c_str(), &endOfNumber, 0);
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
