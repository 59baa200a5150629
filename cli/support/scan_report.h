// The report of `tidewell scan`: what each category would set free, the biggest items
// and folders, the installed applications, and the commands that clean each category;
// as one screen of text, one JSON document, or one self-contained HTML page with the
// disk-usage treemap. Every path goes through one PathDisplay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/support/json_output.h"
#include "cli/support/path_display.h"
#include "core/space/disk_file_tree_node.h"

namespace tw::cli {

struct ReportItem {
  std::string path;  // absolute, raw bytes
  std::int64_t size = 0;
  std::string category;  // the key of its ReportCategory
};

struct ReportCategory {
  std::string key;    // "systemCaches", …, "leftovers", "duplicates", "largeFiles", "similarImages"
  std::string label;  // "System caches"
  bool reclaimable = true;  // counts in the reclaimable total; otherwise to be reviewed
  std::size_t count = 0;    // items (groups for similar images)
  std::int64_t bytes = 0;
  std::string detail;                 // "in 6 groups", "of 15 removed applications"
  std::vector<std::string> commands;  // the tidewell commands that review or clean it
  // Sizes are the disk space removing the items frees, unless `apparent`: the files'
  // lengths, as the large-file search reports them.
  bool apparent = false;
  bool complete = true;  // every size counts all it names
};

struct ReportApp {
  std::string id;
  std::string name;
  std::string path;            // the first bundle
  std::int64_t bundleBytes = 0;
  std::int64_t fileBytes = 0;  // its files outside the bundle
  std::size_t files = 0;
};

struct ReportFolder {
  std::string path;
  std::int64_t size = 0;
};

struct ScanReport {
  explicit ScanReport(PathDisplay display) : display(std::move(display)) {}

  PathDisplay display;
  std::vector<ReportCategory> categories;
  std::vector<ReportItem> items;  // everything found, in any order, for the totals and the biggest
  std::vector<ReportApp> apps;    // largest first
  std::shared_ptr<DiskUsageTreeNode> usage;
  std::vector<std::string> problems;  // what could not be read or run; the report is then incomplete

  // Bytes of the reclaimable categories, each path counted once and a path inside
  // another counted path not at all.
  std::int64_t reclaimableBytes() const;
  // The `limit` biggest items, each path once (the first category that reported it).
  std::vector<ReportItem> biggestItems(std::size_t limit = 10) const;
  // The `limit` biggest folders of the usage tree, no deeper than `depth` levels
  // below its top; packages are items, not folders.
  std::vector<ReportFolder> biggestFolders(std::size_t limit = 6, int depth = 3) const;
};

// One screen for people.
std::string renderScanReportText(const ScanReport& report);
// The same summary for scripts.
Json scanReportJSON(const ScanReport& report);
// One page that needs nothing else: the summary and the treemap.
std::string renderScanReportHtml(const ScanReport& report);
// The report page's style sheet (besides treemapPageStyle()), shared with the page of
// `tidewell ui` so the two look alike.
std::string_view scanReportStyle();

}  // namespace tw::cli
