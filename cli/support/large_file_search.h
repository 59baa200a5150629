// The large-file search as the commands run it: the large file finder over the home
// folder, run to its end with the current folder on the progress line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/file.h"

namespace tw::cli {

class ProgressLine;

// Files and packages of `minimum` bytes or more, largest first. Hidden files and
// folders are searched when `includesHidden` says so, else as the finder decides for
// the system (on Linux, yes).
std::vector<File> findLargeFiles(std::int64_t minimum, const std::vector<URL>& excluded, ProgressLine& progress,
                                 const std::string& activity, std::optional<bool> includesHidden = std::nullopt);

}  // namespace tw::cli
