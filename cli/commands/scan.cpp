// tidewell scan: the whole product in one run. Looks for junk, the installed
// applications with their files, leftovers of removed applications, large files,
// duplicates and similar images in the home folder, and measures the disk-usage tree;
// then prints one screen a person can act on (or one JSON document, or one HTML page
// with the treemap).
#include <fstream>

#include "cli/support/command.h"
#include "cli/support/full_scan.h"
#include "cli/support/home_folder.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/scan_report.h"
#include "cli/support/size_argument.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"

namespace tw::cli {
namespace {

struct ScanOptions {
  FullScanSettings settings;
  std::string html;
  bool verbose = false;
};

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) printError("scan", "cannot write " + printableText(path));
  return static_cast<bool>(out);
}

int runScan(const ScanOptions& options) {
  if (!applyCommonOptionsAndHome(options.settings.common)) return kExitFailure;
  ProgressLine progress;
  const FullScan scan = runFullScan(options.settings, progress);
  const ScanReport report = buildScanReport(scan, options.settings);
  if (options.verbose && !scan.unreadable.empty()) reportSkippedFolders("scan", scan.unreadable, true);

  bool ok = true;
  if (!options.html.empty()) ok = writeFile(options.html, renderScanReportHtml(report)) && ok;
  ok = (options.settings.common.json ? printJSON(scanReportJSON(report)) : writeOut(renderScanReportText(report))) && ok;
  return ok && report.problems.empty() ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("scan", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* command = app.add_subcommand(
      "scan", "Look for everything that can go (junk, leftovers, duplicates, large files) and summarise it");
  command->add_option("--html", options->html, "Also write the summary and the disk-usage treemap as one HTML page")
      ->type_name("FILE");
  addSizeOption(command, "--min", options->settings.largeMinimum, "Smallest large file to report (default 100M)");
  command->add_flag("-v,--verbose", options->verbose, "List every folder that could not be read");
  addCommonOptions(command, options->settings.common, true);
  addExamples(command, {"tidewell scan", "tidewell scan --root build/sample-volume --html report.html",
                        "tidewell scan --json"});
  command->callback([options, &invocation] { invocation.exitCode = runScan(*options); });
});

}  // namespace tw::cli
