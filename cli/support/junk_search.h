// The junk scan as the commands run it: the junk file finder over the chosen
// categories, each path reported once across categories.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/file.h"
#include "cli/support/disk_measure.h"
#include "core/junk/junk_file_finder.h"

namespace tw::cli {

class ProgressLine;

// The categories of the system scanned, in the order reports list them. A macOS
// volume: systemCaches, systemLogs, trash, diskImages, purgeable, appJunk,
// identifierJunk, internetCaches. A Linux system: appJunk, identifierJunk,
// internetCaches, thumbnails, packageCaches, developerCaches, systemLogs,
// crashReports, trash. Read after the command's --root is applied.
const std::vector<std::string>& junkCategories();
// "System caches", "Trash", … (as the system scanned names them).
std::string junkCategoryLabel(const std::string& category);
// The categories --clean takes when none is named: all but the developers' caches,
// which cost downloads and rebuilds.
std::set<std::string> defaultCleanCategories();
// The finder's settings for `chosen` (all categories when empty). The application
// categories are always looked for together.
JunkFileFinderConfig junkConfigFor(const std::set<std::string>& chosen);

// The system category whose place `path` is in ("systemCaches", "systemLogs",
// "trash", "diskImages"), as the system scan would report it whether or not it ran;
// "" for a name the caches skip list protects; none elsewhere.
std::optional<std::string> systemCategoryAt(const std::string& path);

struct JunkGroup {
  std::string id;
  std::string app;  // bundle path, when an installed application
  std::vector<AppFile> files;
};

struct JunkFindings {
  // systemCaches, systemLogs, trash, diskImages, purgeable; on Linux also thumbnails,
  // packageCaches, developerCaches, crashReports.
  std::map<std::string, std::vector<JunkItem>> plain;
  std::map<std::string, std::vector<JunkGroup>> groups;  // appJunk, identifierJunk, internetCaches
  // The folders the scan listed and measured, for figures that need not read them again.
  std::shared_ptr<SharedListings> listings;

  // The disk space of a folder the scan walked and found plain, for measureRemovalItems.
  KnownFolderBytes knownFolderBytes() const;
};

// Runs the scan to its end on the main queue, showing `activity` on `progress`. Each
// path is reported in one category, the same whatever was asked for: a path in a
// system category's place (or inside one reported) is not repeated under an
// application, and the names the caches skip list protects stay out even when a junk
// rule matches them.
JunkFindings findJunk(const JunkFileFinderConfig& config, const std::vector<URL>& excluded, ProgressLine& progress,
                      const std::string& activity);

}  // namespace tw::cli
