#include "platform/junk_locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/locations.h"
#include "platform/storage_devices.h"

namespace tw::platform {

namespace {

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Pseudo and system-internal file systems never hold a user's Trash.
bool mayHoldTrash(const MountEntry& entry) {
  static const std::set<std::string> skipped{"proc",   "sysfs",  "devtmpfs", "devpts",    "cgroup", "cgroup2",
                                             "securityfs", "pstore", "bpf", "debugfs",  "tracefs", "mqueue",
                                             "hugetlbfs",  "configfs", "fusectl", "autofs", "binfmt_misc", "nsfs"};
  return !skipped.count(entry.type);
}

}  // namespace

std::optional<std::string> JunkLocations::localCaches() {
  return Locations::isLiveRoot() ? std::string("/var/cache") : Locations::system("/Library/Caches");
}

std::optional<std::string> JunkLocations::localLogs() {
  if (Locations::isLiveRoot()) return std::nullopt;
  return Locations::system("/Library/Logs");
}

std::optional<std::string> JunkLocations::extraSystemCache() {
  if (Locations::isLiveRoot()) return std::nullopt;
  return Locations::system("/System/Library/Caches/com.apple.coresymbolicationd");
}

std::optional<std::string> JunkLocations::diagnosticsStore() {
  if (Locations::isLiveRoot()) return std::string("/var/log/journal");
  return Locations::system("/private/var/db/diagnostics");
}

std::string JunkLocations::systemLogFolder() {
  if (Locations::isLiveRoot()) return "/var/log/";
  return Locations::system("/private/var/log") + "/";
}

std::vector<std::string> JunkLocations::trashFolders() {
  std::set<std::string> folders;
  if (auto home = Locations::trashFiles(); isDirectory(home)) folders.insert(home);
  if (Locations::isLiveRoot()) {
    const std::string uid = std::to_string(::getuid());
    for (const auto& entry : readMountTable()) {
      if (!mayHoldTrash(entry)) continue;
      const std::string top = entry.mountPoint == "/" ? std::string() : entry.mountPoint;
      for (const std::string& candidate : {top + "/.Trash/" + uid + "/files", top + "/.Trash-" + uid + "/files"}) {
        if (isDirectory(candidate)) folders.insert(candidate);
      }
    }
  }
  return {folders.begin(), folders.end()};
}

std::int64_t JunkLocations::purgeableSpaceEstimate() { return -1; }

}  // namespace tw::platform
