// Bytes received and sent since boot over every interface but the loopback.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/network_counters.h"

namespace tw {

struct NetworkStat {
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
};

std::optional<NetworkStat> GetNetworkStat();
// The sum over `interfaces`, loopback left out.
NetworkStat sumNetworkStat(const std::vector<platform::InterfaceCounters>& interfaces);

}  // namespace tw
