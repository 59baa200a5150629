// What the junk scan reports for the categories a Linux system has and macOS has not,
// and for Linux items whose removal is not a plain path removal.
#pragma once

#include <string>
#include <vector>

#include "core/foundation/file.h"

namespace tw {

enum class JunkCategory {
  systemLogs,       // rotated logs; the journal beyond what its vacuum keeps
  packageCaches,    // downloaded packages and caches package managers rebuild, old revisions
  thumbnails,       // the thumbnail cache
  developerCaches,  // developers' tools' download and build caches
  crashReports,     // crash reports and core dumps
};

// The category's name in reports ("systemLogs", "packageCaches", ...).
const char* junkCategoryKey(JunkCategory category);

struct JunkItem {
  JunkItem(File file, std::vector<std::string> command = {}, bool needsHelper = false, std::string group = {})
      : file(std::move(file)), command(std::move(command)), needsHelper(needsHelper), group(std::move(group)) {}

  File file;                         // the path and the bytes it frees
  std::vector<std::string> command;  // the outside command that removes it; empty: removing the path does
  bool needsHelper = false;          // only root may remove it: the user's run leaves it to the helper or root
  std::string group;                 // what it belongs to: apt, the journal, a snap, a tool, a browser
};

// Runs an item's removal command: the program (looked up in SystemPrograms, never
// through PATH or a shell) with its arguments. Refused under a prepared root, where no
// outside command runs. False with `error` set when it was refused, could not start
// or failed.
bool runJunkCommand(const std::vector<std::string>& command, std::string* error = nullptr);

}  // namespace tw
