// tidewell leftovers: files left behind by applications that are no longer installed.
#include <algorithm>
#include <cstdio>

#include "cli/support/app_file_report.h"
#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "platform/linux/system_tree.h"

namespace tw::cli {
namespace {

// Lists the ids of removed applications' leftovers, found by an asynchronous finder scan whose
// results reach a shared collector that the command waits on. Without --files it prints those ids
// as JSON, as a table with a reason for each on Linux, or as a plain list. With --files a second
// scan collects each id's files, which are ordered and then either printed as NUL-ended paths or
// measured and rendered as reports. Each scan is started and then waited on through its own done
// flag. The command fails when any write fails or, with --files, when a folder's size could not be
// read.
struct LeftoverOptions {
  CommonOptions common;
  bool files = false;
  bool print0 = false;
  bool verbose = false;
};

int runLeftovers(const LeftoverOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;
  // The one collector serves as both delegates, so it receives the results of both scans; both
  // delegates are set before the first scan starts.
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  finder->leftoverDelegate = collector;

  finder->startScanLeftoversList();
  // Blocks until the first scan reports that it is done; only then is the collector's list copied.
  collector->waitFor(collector->leftoversDone, "Looking for leftovers");
  std::vector<std::string> ids = collector->leftovers;
  // A Linux system's leftovers come most certain first; a macOS volume's by identifier.
  const bool linux = platform::isLinuxSystem();
  // On Linux the collector's order is kept, since sorting would lose the ranking by certainty.
  if (!linux) std::sort(ids.begin(), ids.end());

  if (!options.files) {
    bool written = true;
    if (options.common.json) {
      written = printJSON(Json(ids));
    } else if (ids.empty()) {
      written = writeLine("No leftovers found.");
    } else if (linux) {
      Table table({{"LEFTOVER"}, {"WHAT IT IS"}});
      for (const auto& id : ids) table.addRow({id, finder->leftoverReason(id).value_or("")});
      written = writeOut(table.render()) && writeLine(countText(ids.size(), "leftover", "leftovers"));
    } else {
      // The && short-circuits, so once a write fails no further lines are attempted, and the
      // failure still decides the exit code.
      for (const auto& id : ids) written = written && writeLine(printableText(id));
      written = written && writeLine("") && writeLine(countText(ids.size(), "leftover", "leftovers"));
    }
    return written ? kExitOK : kExitFailure;
  }

  // Asks for files of exactly the ids listed above, in the same order.
  std::vector<CaseInsensitiveString> wanted(ids.begin(), ids.end());
  finder->startScanLeftoverFiles(wanted);
  collector->waitFor(collector->leftoverFilesDone, "Collecting leftover files");
  auto found = collector->leftoverFiles;
  if (linux) {
    // In the order the leftovers were found.
    auto rank = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    std::sort(found.begin(), found.end(), [&](auto& a, auto& b) { return rank(a.first) < rank(b.first); });
  } else {
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  }
  bool written = true;
  if (options.print0) {
    // Exact names for `xargs -0`, each ended by a NUL byte.
    for (auto& [id, files] : found) {
      // An explicit length of 1 is needed: a bare "\0" literal would be read as an empty string
      // and no terminator would be written.
      for (const auto& file : files) written = written && writeOut(file.url().path()) && writeOut(std::string_view("\0", 1));
    }
    // This returns before anything is measured, so unreadable folders are neither reported nor
    // counted in this mode.
    return written ? kExitOK : kExitFailure;
  }
  std::vector<AppFileReport> reports;
  for (auto& [id, files] : found) reports.push_back({id, {}, files, {}});
  {
    // The block ends the progress line before any report is printed.
    ProgressLine progress;
    measureAppFileReports(reports, progress);
  }
  if (options.common.json) {
    Json list = Json::array();
    for (const auto& report : reports) list.push_back(appFileReportJSON(report));
    written = printJSON(list);
  } else if (reports.empty()) {
    written = writeLine("No leftovers found.");
  } else {
    const PathDisplay display = pathDisplayFor(options.common);
    for (const auto& report : reports) {
      // A Linux leftover says what it is beside its name.
      AppFileReport shown = report;
      // The copy carries the reason, so the JSON and unreadableOf keep the bare id.
      if (auto reason = finder->leftoverReason(report.id)) shown.id += " (" + *reason + ")";
      written = written && writeLine(renderAppFileReport(shown, display));
    }
  }
  const auto unreadable = unreadableOf(reports);
  // Its result is not used; unreadable.empty() decides the exit code below.
  reportSkippedFolders("leftovers", unreadable, options.verbose);
  return written && unreadable.empty() ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("leftovers", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<LeftoverOptions>();
  CLI::App* command = app.add_subcommand("leftovers", "List what removed applications left behind");
  auto* files = command->add_flag("--files", options->files, "Also list each leftover's files with their sizes");
  command->add_flag("-0,--print0", options->print0, "With --files: only the files' exact paths, each ended by a NUL byte")
      ->needs(files);
  command->add_flag("-v,--verbose", options->verbose, "With --files: list every folder whose size could not be read");
  addCommonOptions(command, options->common);
  addExamples(command, {"tidewell leftovers", "tidewell leftovers --files --json",
                        "tidewell leftovers --files -0 | xargs -0 -o tidewell rm"});
  command->callback([options, &invocation] { invocation.exitCode = runLeftovers(*options); });
});

}  // namespace tw::cli
