#include "cli/support/app_file_report.h"

#include <algorithm>
#include <map>

#include "cli/support/table.h"
#include "platform/byte_count_formatter.h"

namespace tw::cli {

nlohmann::ordered_json appFileReportJSON(const AppFileReport& report) {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const auto& app : report.apps) {
    apps.push_back(itemJSON(app.url().path(), app.size(), "application"));
  }
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& file : report.files) {
    nlohmann::ordered_json entry = itemJSON(file.url().path(), file.size(), itemTypeOf(file.url().path()));
    entry["kind"] = file.kind().name();
    entry["owner"] = file.owner().text().origin();
    files.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["id"] = report.id;
  out["apps"] = std::move(apps);
  out["files"] = std::move(files);
  return out;
}

std::string renderAppFileReport(const AppFileReport& report) {
  Table table({{"SIZE", Align::right}, {"KIND", Align::left}, {"PATH", Align::left}});
  std::int64_t total = 0;
  for (const auto& app : report.apps) {
    table.addRow({platform::formatByteCount(app.size()), "application", app.url().path()});
    total += app.size();
  }
  // Files grouped by kind (in the kinds' declaration order, other kinds by name),
  // largest first within a kind.
  std::map<std::pair<int, std::string>, std::vector<const AppFile*>> byKind;
  for (const auto& file : report.files) {
    byKind[{static_cast<int>(file.kind().kind()), file.kind().name()}].push_back(&file);
  }
  for (auto& [key, files] : byKind) {
    std::sort(files.begin(), files.end(), [](const AppFile* a, const AppFile* b) { return a->size() > b->size(); });
    std::int64_t kindTotal = 0;
    for (const AppFile* file : files) {
      table.addRow({platform::formatByteCount(file->size()), key.second, file->url().path()});
      kindTotal += file->size();
    }
    table.addRow({platform::formatByteCount(kindTotal), key.second + " total", ""});
    total += kindTotal;
  }
  table.addFooter({platform::formatByteCount(total), "total",
                   std::to_string(report.apps.size() + report.files.size()) + " items"});
  return printableText(report.id) + "\n" + table.render();
}

}  // namespace tw::cli
