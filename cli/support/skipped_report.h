// Telling the user what a scan could not read. The library's scans skip unreadable
// folders silently; a command keeps a platform::SkippedFolderLog alive while it scans
// and reports the result with this, then fails (exit 1) when anything was skipped.
#pragma once

#include <string_view>
#include <vector>

#include "platform/skipped_folders.h"

namespace tw::cli {

// On standard error: how many folders were skipped and, with `verbose` (or when there
// are only a few), each one with the reason. True when anything was skipped.
bool reportSkippedFolders(std::string_view command, const std::vector<platform::SkippedFolder>& skipped,
                          bool verbose);

// "Permission denied", "File name too long", …
std::string errorText(int error);

}  // namespace tw::cli
