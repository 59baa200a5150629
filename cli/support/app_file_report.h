// Output of the uninstaller commands: for each application (or leftover identifier),
// its bundles and its files by kind, as a table for people or JSON for scripts. Sizes
// are what removing each path frees, measured in one run for all reports (as
// `uninstall` and `rm` count them).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/support/json_output.h"
#include "cli/support/path_display.h"
#include "cli/support/removal_session.h"
#include "core/foundation/file.h"

namespace tw::cli {

class ProgressLine;

struct AppFileReport {
  std::string id;
  std::vector<File> apps;
  std::vector<AppFile> files;
  // Files other installed applications use too: shown, never removed with it.
  std::vector<AppFile> shared = {};
  std::map<std::string, RemovalItem> measured = {};  // by path; the finder's size where missing
};

// Measures every bundle and file (shared ones included) of `reports` in one run, each
// file once.
void measureAppFileReports(std::vector<AppFileReport>& reports, ProgressLine& progress);

// {"id", "apps": [{"path", "size", "type": "application"}],
//  "files": [{"path", "size", "type", "kind", "owner"}], "shared": [the same]}: items
// in the shared shape.
Json appFileReportJSON(const AppFileReport& report);
// The bundles, then the files grouped by kind with a subtotal per kind, then the total;
// the shared files after it, apart.
std::string renderAppFileReport(const AppFileReport& report, const PathDisplay& display);
// Whether every size of the reports counts all it names; the folders left out.
std::vector<platform::SkippedFolder> unreadableOf(const std::vector<AppFileReport>& reports);

}  // namespace tw::cli
