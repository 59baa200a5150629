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

std::optional<DNSCache> runningDNSCache() {
  const std::string resolvectl = SystemPrograms::path("resolvectl");
  if (exists("/run/systemd/resolve/io.systemd.Resolve") && executable(resolvectl)) {
    return DNSCache{"systemd-resolved", resolvectl, {"flush-caches"}};
  }
  const std::string nscd = SystemPrograms::path("nscd");
  if (exists("/var/run/nscd/socket") && executable(nscd)) return DNSCache{"nscd", nscd, {"--invalidate=hosts"}};
  return std::nullopt;
}

}  // namespace tw::platform
