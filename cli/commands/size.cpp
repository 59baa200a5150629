// tidewell size: how much room files and folders take. One measure for files and
// folders alike: allocated blocks (as du), or lengths with --apparent-size; hard links
// count once in the whole run. Folders the user may not read are left out and named,
// and the command then fails: the figure shown is only what could be read.

#include "cli/support/command.h"
#include "cli/support/disk_measure.h"
#include "cli/support/home_folder.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// Filled in by the command-line parser through the shared pointer made at registration. The paths
// are kept exactly as typed and are rewritten only when runSize starts.
struct SizeOptions {
  CommonOptions common;
  OutputOptions output;
  std::vector<std::string> paths;
  bool apparent = false;
};

int runSize(const SizeOptions& options) {
  if (!applyCommonOptions(options.common)) return kExitFailure;
  std::vector<std::string> paths;
  // Every given path goes through resolveUnderRoot with the root option before anything is
  // measured. Errors, the listing and the total therefore name these resolved paths, not the typed
  // ones.
  for (const auto& path : options.paths) paths.push_back(resolveUnderRoot(path, options.common.root));
  const SizeMeasure measure = options.apparent ? SizeMeasure::apparent : SizeMeasure::allocated;
  const std::string measureName = options.apparent ? "apparent" : "allocated";
  std::vector<Measurement> results;
  {
    // The block ends the ProgressLine's life before any error, listing or report is written, so
    // its line never mixes with them.
    ProgressLine progress;
    // All paths are measured in one call, which is what lets a hard link shared by two given paths
    // count once in the run.
    results = measureWithProgress(paths, measure, progress, "Measuring");
  }

  bool failed = false;
  std::vector<platform::SkippedFolder> unreadable;
  Listing listing;
  listing.sizeTitle = options.apparent ? "APPARENT" : "ALLOCATED";
  listing.showBytes = true;
  listing.display = PathDisplay(options.common.root.empty() ? "" : absolutePath(options.common.root),
                                absolutePath(platform::Locations::home()));
  std::int64_t total = 0;
  for (const auto& m : results) {
    // A path that could not be measured at all is named on the error stream and left out of both
    // the listing and the total. It makes the command fail, but the other paths are still listed.
    if (m.error != 0) {
      printError("size", printableText(m.path) + ": " + errorText(m.error));
      failed = true;
      continue;
    }
    Item item{m.path, m.bytes, itemTypeOf(m.path)};
    item.extra["measure"] = measureName;
    item.extra["complete"] = m.complete();
    item.unreadable = m.unreadable;
    // Unreadable folders are gathered across all paths so that they are reported once, after the
    // listing.
    unreadable.insert(unreadable.end(), m.unreadable.begin(), m.unreadable.end());
    total += m.bytes;
    listing.items.push_back(std::move(item));
  }
  // The total footer appears only for two or more listed items. For example, folders of 3 and 5
  // bytes give a footer reading "(8 bytes)". With a single item, no footer is written.
  if (listing.items.size() > 1) {
    listing.footer.push_back(formatSize(total) + " (" + std::to_string(total) + " bytes) " + measureName +
                             " in total, hard links counted once" + (unreadable.empty() ? "" : " (incomplete)"));
  }
  // If the listing cannot be written, the command returns at once, and the unreadable folders are
  // then not reported.
  if (!writeListing(listing, options.output.format())) return kExitFailure;
  if (!unreadable.empty()) {
    reportSkippedFolders("size", unreadable, options.output.verbose);
    printError("size", "the sizes marked incomplete count only what could be read; measuring the rest needs "
                       "the permission to read it (run as its owner or as root)");
    failed = true;
  }
  // The command fails if any path could not be measured or any folder could not be read, even when
  // the listing was written.
  return failed ? kExitFailure : kExitOK;
}

}  // namespace

TW_CLI_COMMAND("size", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<SizeOptions>();
  auto* command = app.add_subcommand("size", "Show how much room files and folders take");
  command->add_option("PATH", options->paths, "Files or folders to measure")->required()->type_name("PATH");
  command->add_flag("--apparent-size", options->apparent,
                    "Count the lengths of files instead of the blocks allocated to them");
  addRootOption(command, options->common);
  addOutputOptions(command, options->output, false, true);
  addExamples(command, {"tidewell size ~/Downloads ~/Movies", "tidewell size --apparent-size --json disk.img"});
  command->callback([options, &invocation] { invocation.exitCode = runSize(*options); });
});

}  // namespace tw::cli
