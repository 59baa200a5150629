// The disk-usage tree as the commands measure it: the disk-usage provider run to its
// end with its percentage on the progress line, and what the figure leaves out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/space/disk_file_tree_node.h"
#include "platform/skipped_folders.h"

namespace tw::cli {

class ProgressLine;

struct UsageMeasurement {
  std::shared_ptr<DiskUsageTreeNode> tree;  // none when the path cannot be read
  // The scan reached its time limit: the folders still waiting were never read.
  bool timedOut = false;
  std::vector<platform::SkippedFolder> unreadable;  // folders that could not be read
  bool complete() const { return tree && !timedOut && unreadable.empty(); }
};

// The tree of `path` (each file once, its own volume only, packages as single items).
UsageMeasurement measureUsage(const std::string& path, ProgressLine& progress, const std::string& activity);

}  // namespace tw::cli
