// Everything `tidewell scan` looks for, in one run: junk, the installed applications
// with their files, leftovers of removed applications, large files, duplicates and
// similar images in the home folder, the disk-usage tree, and the disk space removing
// each item frees. `scan` prints what it found; `ui` shows it on a page and cleans
// from it. Both build their summary with buildScanReport(), so the two say the same.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/duplicate_search.h"
#include "cli/support/junk_search.h"
#include "cli/support/removal_session.h"
#include "cli/support/scan_report.h"
#include "cli/support/usage_measure.h"
#include "platform/skipped_folders.h"

namespace tw::cli {

class ProgressLine;

struct FullScanSettings {
  CommonOptions common;                            // --root and --home as the user gave them
  std::int64_t largeMinimum = 100 * 1000 * 1000;  // the smallest large file
};

// What removing each path frees, by path.
using RemovalSizes = std::map<std::string, RemovalItem>;

struct FullScan {
  std::string root;      // absolute; empty for the live system
  std::string home;      // the home folder searched
  std::string measured;  // the folder whose disk usage was measured
  JunkFindings junk;
  std::shared_ptr<AppScanCollector> apps;
  std::vector<File> large;
  DuplicateFindings duplicates;
  UsageMeasurement usage;
  // Junk, leftovers and the copies of each duplicate group but the first, measured in
  // one run so each file counts once.
  RemovalSizes sizes;
  // The first copy of each duplicate group, on its own: what it frees when the page
  // keeps another copy instead.
  RemovalSizes keptCopySizes;
  // Each application's bundles and files, as `apps files` and `uninstall` count them.
  RemovalSizes appSizes;
  // Folders the searches and figures could not read, sorted, each once.
  std::vector<platform::SkippedFolder> unreadable;
  bool stopped = false;  // the progress line's watcher asked for an early end

  // The measure of `path`, or 0 bytes when it was not measured (a stopped scan).
  RemovalItem sizeOf(const RemovalSizes& measured, const std::string& path) const;
};

// The number of steps runFullScan() shows ("[3/7] Looking for leftovers").
inline constexpr int kFullScanSteps = 7;

// Runs every search in turn on the calling (main) thread, with one progress line.
// Expects applyCommonOptionsAndHome() to have been called. When the progress line's
// watcher asks to stop, the running search is stopped and the rest are skipped.
FullScan runFullScan(const FullScanSettings& settings, ProgressLine& progress);

// The summary of a scan: each category with its items, counts and the commands that
// clean it, the applications, the usage tree and what could not be read.
ScanReport buildScanReport(const FullScan& scan, const FullScanSettings& settings);

}  // namespace tw::cli
