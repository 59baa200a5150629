/*
 * Picks the junk folders for the scanned root by whether it is laid out as Linux or macOS.
 * linuxLayout() decides, from a test override when set, else by probing the root; each folder
 * getter asks it and gives none or the Linux path for Linux, and the macOS path through
 * Locations::system otherwise.
 */
#include "platform/junk_locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/locations.h"

namespace tw::platform {

namespace {

// Guards gLinuxOverride so it may be set and read from different threads; linuxLayout releases it
// before probing the root.
std::mutex gOverrideMutex;
std::optional<bool> gLinuxOverride;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool JunkLocations::linuxLayout() {
  {
    std::lock_guard lock(gOverrideMutex);
    if (gLinuxOverride) return *gLinuxOverride;
  }
  // Without an override, the live system always counts as Linux.
  if (Locations::isLiveRoot()) return true;
  const std::string root = Locations::root();
  // Any macOS top folder wins: a root holding both /Users and var/lib/dpkg counts as macOS, and so
  // does one holding neither kind.
  for (const char* mac : {"/Applications", "/System/Library", "/Users"}) {
    if (exists(root + mac)) return false;
  }
  return exists(root + "/var/lib/dpkg") || exists(root + "/etc/os-release");
}

void JunkLocations::setLinuxLayoutOverride(std::optional<bool> isLinux) {
  std::lock_guard lock(gOverrideMutex);
  gLinuxOverride = isLinux;
}

std::optional<std::string> JunkLocations::localCaches() {
  if (linuxLayout()) return std::nullopt;
  return Locations::system("/Library/Caches");
}

std::optional<std::string> JunkLocations::localLogs() {
  if (linuxLayout()) return std::nullopt;
  return Locations::system("/Library/Logs");
}

std::optional<std::string> JunkLocations::extraSystemCache() {
  if (linuxLayout()) return std::nullopt;
  return Locations::system("/System/Library/Caches/com.apple.coresymbolicationd");
}

std::optional<std::string> JunkLocations::diagnosticsStore() {
  if (linuxLayout()) return std::nullopt;
  return Locations::system("/private/var/db/diagnostics");
}

std::string JunkLocations::systemLogFolder() {
  if (linuxLayout()) return Locations::system("/var/log") + "/";
  return Locations::system("/private/var/log") + "/";
}

std::vector<TrashLocation> JunkLocations::trashFolders() {
  // A prepared Linux tree keeps its home Trash where the live system does, in the data folder.
  if (!Locations::isLiveRoot() && linuxLayout()) return {{TrashLocation::Kind::home, Locations::userData(), ::geteuid()}};
  return userTrashLocations();
}

std::int64_t JunkLocations::purgeableSpaceEstimate() { return -1; }

}  // namespace tw::platform
