#include "helper/system_tasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "helper/log.h"
#include "platform/dns_cache.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw::helper {
namespace {

bool executable(const std::string& path) { return !path.empty() && path.front() == '/' && access(path.c_str(), X_OK) == 0; }

bool run(const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.captureOutput = false;
  options.inheritStandardError = true;
  auto result = platform::runProcess(program, args, options);
  if (!result.launched) log("{}", result.error);
  return result.succeeded();
}

}  // namespace

bool flushDNSCache() {
  auto cache = platform::runningDNSCache();
  if (!cache) {
    log("DNS cache flush: no caching resolver is running");
    return false;
  }
  bool ok = run(cache->program, cache->args);
  log("DNS cache flush through {}: {}", cache->service, ok ? "done" : "failed");
  return ok;
}

bool rebuildFileIndex() {
  std::string updatedb = platform::SystemPrograms::path("updatedb");
  if (!executable(updatedb)) {
    for (const char* candidate : {"/usr/bin/updatedb", "/usr/sbin/updatedb"}) {
      if (executable(candidate)) updatedb = candidate;
    }
  }
  if (!executable(updatedb)) {
    log("file index: none kept on this system, nothing to rebuild");
    return true;
  }
  bool ok = run(updatedb, {});
  log("file index rebuild: {}", ok ? "done" : "failed");
  return ok;
}

}  // namespace tw::helper
