#include "helper/system_tasks.h"

#include <unistd.h>

#include "helper/log.h"
#include "helper/trusted_path.h"
#include "platform/dns_cache.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw::helper {
namespace {

// Programs are looked up under the served root: a helper serving a prepared root acts
// on that root, never on the host's services.
std::string underRoot(const std::string& absolute) { return platform::Locations::system(absolute); }

// Runs as root only what root alone can change.
bool runnable(const std::string& path) {
  return !path.empty() && path.front() == '/' && access(path.c_str(), X_OK) == 0 && isRootControlled(path);
}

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
  if (!cache || !runnable(cache->program)) {
    log("DNS cache flush: no caching resolver is running");
    return false;
  }
  bool ok = run(cache->program, cache->args);
  log("DNS cache flush through {}: {}", cache->service, ok ? "done" : "failed");
  return ok;
}

bool rebuildFileIndex() {
  std::string updatedb;
  for (const std::string& candidate : {platform::SystemPrograms::path("updatedb"), std::string("/usr/bin/updatedb"),
                                       std::string("/usr/sbin/updatedb")}) {
    if (updatedb.empty() && runnable(underRoot(candidate))) updatedb = underRoot(candidate);
  }
  if (updatedb.empty()) {
    log("file index: none kept on this system, nothing to rebuild");
    return true;
  }
  bool ok = run(updatedb, {});
  log("file index rebuild: {}", ok ? "done" : "failed");
  return ok;
}

}  // namespace tw::helper
