// The junk scan as the commands run it: the junk file finder over the chosen
// categories, each path reported once across categories.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/file.h"
#include "core/junk/junk_file_finder.h"

namespace tw::cli {

class ProgressLine;

// The categories in the order reports list them: systemCaches, systemLogs, trash,
// diskImages, purgeable, appJunk, identifierJunk, internetCaches.
const std::vector<std::string>& junkCategories();
// "System caches", "Trash", …
std::string junkCategoryLabel(const std::string& category);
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
  std::map<std::string, std::vector<File>> plain;        // systemCaches, systemLogs, trash, diskImages, purgeable
  std::map<std::string, std::vector<JunkGroup>> groups;  // appJunk, identifierJunk, internetCaches
};

// Runs the scan to its end on the main queue, showing `activity` on `progress`. Each
// path is reported in one category, the same whatever was asked for: a path in a
// system category's place (or inside one reported) is not repeated under an
// application, and the names the caches skip list protects stay out even when a junk
// rule matches them.
JunkFindings findJunk(const JunkFileFinderConfig& config, const std::vector<URL>& excluded, ProgressLine& progress,
                      const std::string& activity);

}  // namespace tw::cli
