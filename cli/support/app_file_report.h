// Output of the uninstaller commands: for each application (or leftover identifier),
// its bundles and its files by kind, as a table for people or JSON for scripts.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/file.h"

namespace tw::cli {

struct AppFileReport {
  std::string id;
  std::vector<File> apps;
  std::vector<AppFile> files;
};

// {"id", "apps": [{"path", "size"}], "files": [{"path", "size", "kind", "owner"}]}
nlohmann::ordered_json appFileReportJSON(const AppFileReport& report);
// Dumps JSON without failing on names that are not UTF-8.
std::string dumpJSON(const nlohmann::ordered_json& value);
// The bundles, then the files grouped by kind with a subtotal per kind, then the total.
std::string renderAppFileReport(const AppFileReport& report);

}  // namespace tw::cli
