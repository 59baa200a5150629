// The system folders the junk scan looks at. Under a prepared macOS-layout root
// (Locations::setRoot) these are the macOS folders inside it. A Linux system (the live
// one, or a prepared tree laid out like one) has no such folders: its junk is found by
// the Linux sources (platform/linux), and only the freedesktop Trash folders are
// given here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/trash_folders.h"

namespace tw::platform {

class JunkLocations {
 public:
  // True when the system scanned is a Linux one: the live system, or a prepared tree
  // that holds what a Linux system holds (var/lib/dpkg, etc/os-release) and none of a
  // macOS volume's top folders.
  static bool linuxLayout();
  // Tests: a fixed answer for linuxLayout() (none: look again).
  static void setLinuxLayoutOverride(std::optional<bool> isLinux);

  // The local-domain caches folder ("/Library/Caches"; none on Linux, where only what
  // can go of /var/cache is offered, as package caches).
  static std::optional<std::string> localCaches();
  // The local-domain logs folder ("/Library/Logs"; natively none).
  static std::optional<std::string> localLogs();
  // A single system cache item reported with the caches, when it exists.
  static std::optional<std::string> extraSystemCache();
  // The diagnostics store reported with the logs ("/private/var/db/diagnostics"; none
  // on Linux, whose journal is trimmed through journalctl, never removed).
  static std::optional<std::string> diagnosticsStore();
  // The system log folder, with a trailing slash ("/private/var/log/"; "/var/log/" on Linux).
  static std::string systemLogFolder();
  // The user's Trash folders: the home Trash (the freedesktop one in a prepared Linux
  // tree) and, on the live system, the freedesktop
  // Trash forms of each mounted volume that may hold one (each to be opened and
  // checked with OpenTrash before use).
  static std::vector<TrashLocation> trashFolders();
  // The system's estimate of the recoverable space on the start-up volume; negative
  // when the system keeps no such estimate (always, on Linux).
  static std::int64_t purgeableSpaceEstimate();
};

}  // namespace tw::platform
