// What `tidewell usage` shows of a measured tree: the largest entries of each folder
// with their share, as a table for people or nested JSON items for scripts.
#pragma once

#include <cstddef>
#include <string>

#include "cli/support/json_output.h"
#include "cli/support/path_display.h"
#include "cli/support/usage_measure.h"

namespace tw::cli {

struct UsageView {
  int depth = 1;                // levels below the top shown
  std::size_t top = 20;         // largest entries per folder in a table
  std::size_t jsonTop = SIZE_MAX;  // and in JSON (every entry unless --top was given)
};

// The table: a row per entry down to `view.depth`, and the total, named as `display`
// shows the measured path ("/", "~/Music"), marked "(incomplete)" when the
// measurement leaves parts out.
std::string renderUsageTable(const UsageMeasurement& usage, const PathDisplay& display, const UsageView& view);
// The tree as items {"path", "size", "type", "children"}, with "complete": false, the
// "unreadable" folders and "timedOut" at the top when it leaves parts out.
Json usageJSON(const UsageMeasurement& usage, const UsageView& view);

// The shared item type of a node: "folder", "package", "link", "file" or "other".
std::string itemTypeOfNode(const DiskUsageTreeNode& node);

}  // namespace tw::cli
