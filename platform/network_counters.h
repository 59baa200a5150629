// Bytes received and sent by each network interface since boot, from /proc/net/dev;
// whether an interface is the loopback comes from its flags in sysfs
// (/sys/class/net/NAME/flags, IFF_LOOPBACK = 0x8).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

struct InterfaceCounters {
  std::string name;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  bool loopback = false;
};

// The interfaces of a /proc/net/dev text; `isLoopback` decides the flag by name.
std::vector<InterfaceCounters> interfaceCountersFromText(std::string_view netDev,
                                                         const std::function<bool(const std::string&)>& isLoopback);
// True when the interface's flags (read under `sysRoot`) carry IFF_LOOPBACK; when the
// flags cannot be read, the conventional loopback name "lo" decides.
bool isLoopbackInterface(const std::string& name, const std::string& sysRoot = "/sys");
// Every interface, read from `procRoot`/net/dev; none when unreadable.
std::optional<std::vector<InterfaceCounters>> readInterfaceCounters(const std::string& procRoot = "/proc",
                                                                    const std::string& sysRoot = "/sys");

}  // namespace tw::platform
