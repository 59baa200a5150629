// The disk-usage tree as the commands measure it: the disk-usage provider run to its
// end with its percentage on the progress line.
#pragma once

#include <memory>
#include <string>

#include "core/space/disk_file_tree_node.h"

namespace tw::cli {

class ProgressLine;

// The tree of `path` (each file once, its own volume only, packages as single items);
// nothing when it cannot be read.
std::shared_ptr<DiskUsageTreeNode> measureUsage(const std::string& path, ProgressLine& progress,
                                                const std::string& activity);

}  // namespace tw::cli
