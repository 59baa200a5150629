// The caching DNS resolver running on this system, if any, and how its cache is
// flushed: systemd-resolved (when its varlink socket is there) through resolvectl, or
// nscd (when its socket is there) through nscd itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct DNSCache {
  std::string service;            // "systemd-resolved", "nscd"
  std::string program;            // absolute path of the program that flushes it
  std::vector<std::string> args;  // its arguments
};

std::optional<DNSCache> runningDNSCache();

}  // namespace tw::platform
