// tidewell leftovers: files left behind by applications that are no longer installed.
#include <algorithm>
#include <cstdio>

#include "cli/support/app_file_report.h"
#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/table.h"

namespace tw::cli {
namespace {

struct LeftoverOptions {
  CommonOptions common;
  bool files = false;
};

int runLeftovers(const LeftoverOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  finder->leftoverDelegate = collector;

  finder->startScanLeftoversList();
  collector->waitFor(collector->leftoversDone, "Looking for leftovers");
  std::vector<std::string> ids = collector->leftovers;
  std::sort(ids.begin(), ids.end());

  if (!options.files) {
    bool written = true;
    if (options.common.json) {
      written = printJSON(Json(ids));
    } else if (ids.empty()) {
      written = writeLine("No leftovers found.");
    } else {
      for (const auto& id : ids) written = written && writeLine(printableText(id));
      written = written && writeLine("") && writeLine(countText(ids.size(), "leftover", "leftovers"));
    }
    return written ? kExitOK : kExitFailure;
  }

  std::vector<CaseInsensitiveString> wanted(ids.begin(), ids.end());
  finder->startScanLeftoverFiles(wanted);
  collector->waitFor(collector->leftoverFilesDone, "Collecting leftover files");
  auto reports = collector->leftoverFiles;
  std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.first < b.first; });
  bool written = true;
  if (options.common.json) {
    Json list = Json::array();
    for (auto& [id, files] : reports) list.push_back(appFileReportJSON({id, {}, files}));
    written = printJSON(list);
  } else if (reports.empty()) {
    written = writeLine("No leftovers found.");
  } else {
    for (auto& [id, files] : reports) written = written && writeLine(renderAppFileReport({id, {}, files}));
  }
  return written ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("leftovers", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<LeftoverOptions>();
  CLI::App* command = app.add_subcommand("leftovers", "List what removed applications left behind");
  command->add_flag("--files", options->files, "Also list each leftover's files with their sizes");
  addCommonOptions(command, options->common);
  addExamples(command, {"tidewell leftovers", "tidewell leftovers --files --json"});
  command->callback([options, &invocation] { invocation.exitCode = runLeftovers(*options); });
});

}  // namespace tw::cli
