// tidewell leftovers: files left behind by applications that are no longer installed.
#include <algorithm>
#include <cstdio>

#include "cli/support/app_file_report.h"
#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/table.h"

namespace tw::cli {
namespace {

struct LeftoverOptions {
  CommonOptions common;
  bool files = false;
};

int runLeftovers(const LeftoverOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  finder->leftoverDelegate = collector;

  finder->startScanLeftoversList();
  collector->waitFor(collector->leftoversDone, "Looking for leftovers");
  std::vector<std::string> ids = collector->leftovers;
  std::sort(ids.begin(), ids.end());

  if (!options.files) {
    if (options.common.json) {
      std::printf("%s\n", dumpJSON(nlohmann::ordered_json(ids)).c_str());
    } else if (ids.empty()) {
      std::printf("No leftovers found.\n");
    } else {
      for (const auto& id : ids) std::printf("%s\n", printableText(id).c_str());
      std::printf("\n%zu leftover%s\n", ids.size(), ids.size() == 1 ? "" : "s");
    }
    return std::fflush(stdout) == 0 ? kExitOK : kExitFailure;
  }

  std::vector<CaseInsensitiveString> wanted(ids.begin(), ids.end());
  finder->startScanLeftoverFiles(wanted);
  collector->waitFor(collector->leftoverFilesDone, "Collecting leftover files");
  auto reports = collector->leftoverFiles;
  std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.first < b.first; });
  if (options.common.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& [id, files] : reports) list.push_back(appFileReportJSON({id, {}, files}));
    std::printf("%s\n", dumpJSON(list).c_str());
  } else if (reports.empty()) {
    std::printf("No leftovers found.\n");
  } else {
    for (auto& [id, files] : reports) std::printf("%s\n", renderAppFileReport({id, {}, files}).c_str());
  }
  return std::fflush(stdout) == 0 ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("leftovers", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<LeftoverOptions>();
  CLI::App* command = app.add_subcommand("leftovers", "List what removed applications left behind");
  command->add_flag("--files", options->files, "Also list each leftover's files with their sizes");
  addCommonOptions(command, options->common);
  command->callback([options, &invocation] { invocation.exitCode = runLeftovers(*options); });
});

}  // namespace tw::cli
