#include "platform/junk_locations.h"

#include "platform/locations.h"

namespace tw::platform {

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

std::vector<TrashLocation> JunkLocations::trashFolders() { return userTrashLocations(); }

std::int64_t JunkLocations::purgeableSpaceEstimate() { return -1; }

}  // namespace tw::platform
