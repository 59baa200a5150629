// The system folders the junk scan looks at. Under a prepared macOS-layout root
// (Locations::setRoot) these are the macOS folders inside it; on the live system the
// Linux equivalents: /var/cache for the local caches, /var/log for the system logs,
// the journal as the diagnostics store, and the freedesktop Trash folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/trash_folders.h"

namespace tw::platform {

class JunkLocations {
 public:
  // The local-domain caches folder ("/Library/Caches"; natively "/var/cache").
  static std::optional<std::string> localCaches();
  // The local-domain logs folder ("/Library/Logs"; natively none).
  static std::optional<std::string> localLogs();
  // A single system cache item reported with the caches, when it exists.
  static std::optional<std::string> extraSystemCache();
  // The diagnostics store reported with the logs ("/private/var/db/diagnostics";
  // natively the persistent journal, "/var/log/journal").
  static std::optional<std::string> diagnosticsStore();
  // The system log folder, with a trailing slash ("/private/var/log/"; natively "/var/log/").
  static std::string systemLogFolder();
  // The user's Trash folders: the home Trash and, on the live system, the freedesktop
  // Trash forms of each mounted volume that may hold one (each to be opened and
  // checked with OpenTrash before use).
  static std::vector<TrashLocation> trashFolders();
  // The system's estimate of the recoverable space on the start-up volume; negative
  // when the system keeps no such estimate (always, on Linux).
  static std::int64_t purgeableSpaceEstimate();
};

}  // namespace tw::platform
