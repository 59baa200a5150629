/*
 * Sums the byte counters of all non-loopback interfaces. A failed read of the interface counters
 * gives no result rather than zeros.
 */
#include "core/monitor/network_stat.h"

namespace tw {

NetworkStat sumNetworkStat(const std::vector<platform::InterfaceCounters>& interfaces) {
  NetworkStat stat;
  for (const auto& counters : interfaces) {
    // Loopback traffic never leaves the machine, so it is left out of both sums.
    if (counters.loopback) continue;
    stat.bytesIn += counters.bytesIn;
    stat.bytesOut += counters.bytesOut;
  }
  return stat;
}

std::optional<NetworkStat> GetNetworkStat() {
  auto interfaces = platform::readInterfaceCounters();
  if (!interfaces) return std::nullopt;
  return sumNetworkStat(*interfaces);
}

}  // namespace tw
