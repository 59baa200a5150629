// Output of the uninstaller commands: for each application (or leftover identifier),
// its bundles and its files by kind, as a table for people or JSON for scripts.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/support/json_output.h"
#include "core/foundation/file.h"

namespace tw::cli {

struct AppFileReport {
  std::string id;
  std::vector<File> apps;
  std::vector<AppFile> files;
};

// {"id", "apps": [{"path", "size", "type": "application"}],
//  "files": [{"path", "size", "type", "kind", "owner"}]}: items in the shared shape.
nlohmann::ordered_json appFileReportJSON(const AppFileReport& report);
// The bundles, then the files grouped by kind with a subtotal per kind, then the total.
std::string renderAppFileReport(const AppFileReport& report);

}  // namespace tw::cli
