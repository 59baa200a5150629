#include "platform/dns_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/locations.h"

namespace tw::platform {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool executable(const std::string& path) { return !path.empty() && path.front() == '/' && ::access(path.c_str(), X_OK) == 0; }

}  // namespace

// Programs and the resolvers' sockets are looked up under the served root: on a
// prepared root, that root's services, never the host's.
std::optional<DNSCache> runningDNSCache() {
  const std::string resolvectl = Locations::system(SystemPrograms::path("resolvectl"));
  if (exists(Locations::system("/run/systemd/resolve/io.systemd.Resolve")) && executable(resolvectl)) {
    return DNSCache{"systemd-resolved", resolvectl, {"flush-caches"}};
  }
  const std::string nscd = Locations::system(SystemPrograms::path("nscd"));
  if (exists(Locations::system("/var/run/nscd/socket")) && executable(nscd)) {
    return DNSCache{"nscd", nscd, {"--invalidate=hosts"}};
  }
  return std::nullopt;
}

}  // namespace tw::platform
