// tidewell dupes DIR...: duplicate files, packages and folders, and similar images.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/support/command.h"
#include "cli/support/duplicate_groups.h"
#include "cli/support/duplicate_search.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_argument.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "dff/duplicate_finder.h"
#include "platform/dispatch.h"

namespace tw::cli {

namespace {

struct DupesOptions {
  CommonOptions common;
  OutputOptions output;
  std::vector<std::string> folders;
  std::int64_t minSize = 1;  // empty files (and folders) only with --min 0
  bool similarOnly = false;
  bool onlyDuplicates = false;
  std::vector<std::string> excludePaths;
  std::vector<std::string> excludeExtensions;
  bool hidden = false;
};

int runDupes(const DupesOptions& options) {
  if (!applyCommonOptions(options.common)) return kExitFailure;
  if (options.similarOnly && options.onlyDuplicates) {
    printError("dupes", "--similar and --only-duplicates exclude each other");
    return kExitUsage;
  }
  std::vector<URL> roots;
  for (const auto& folder : options.folders) {
    std::string path = resolveUnderRoot(folder, options.common.root);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      printError("dupes", "no such folder: " + printableText(path));
      return kExitFailure;
    }
    roots.push_back(URL::fileURL(path));
  }
  std::vector<URL> excluded;
  for (const auto& path : options.excludePaths) excluded.push_back(URL::fileURL(resolveUnderRoot(path, options.common.root)));
  std::vector<std::string> extensions;
  for (auto ext : options.excludeExtensions) {
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    extensions.push_back(std::move(ext));
  }

  platform::SkippedFolderLog skippedLog;
  DuplicateFindings found;
  {
    ProgressLine progress;
    found = findDuplicates({roots, excluded, extensions, options.hidden, options.minSize, options.onlyDuplicates},
                           progress, "Looking for duplicates");
  }
  auto skipped = skippedLog.folders();

  auto duplicates = options.similarOnly ? std::vector<ItemGroup>{} : rankDuplicateGroups(found.duplicates, true);
  auto similar = rankDuplicateGroups(found.similar, false);
  const std::int64_t total = totalReclaimable(duplicates);

  const OutputFormat format = options.output.format();
  bool written = true;
  if (format == OutputFormat::json) {
    Listing exact, alike;
    exact.groups = duplicates;
    alike.groups = similar;
    Json out = Json::object();
    out["duplicates"] = listingJSON(exact);
    out["similar"] = listingJSON(alike);
    out["reclaimable"] = total;
    written = printJSON(out);
  } else if (format == OutputFormat::print0) {
    Listing listing;
    listing.groups = duplicates;
    listing.groups.insert(listing.groups.end(), similar.begin(), similar.end());
    written = writeListing(listing, format);
  } else {
    Listing exact;
    exact.groups = duplicates;
    written = writeListing(exact, format);
    if (written && !similar.empty()) {
      Listing alike;
      alike.groups = similar;
      written = writeLine("Similar images:") && writeLine("") && writeListing(alike, format);
    }
    if (written && !options.similarOnly) {
      written = writeLine(countText(duplicates.size(), "duplicate group", "duplicate groups") + ", " +
                          formatSize(total) + " reclaimable (" + std::to_string(total) + " bytes)");
    }
    if (written && !options.onlyDuplicates) {
      written = writeLine(countText(similar.size(), "group", "groups") + " of similar images");
    }
  }
  if (!written) return kExitFailure;
  return reportSkippedFolders("dupes", skipped, options.output.verbose) ? kExitFailure : kExitOK;
}

}  // namespace

TW_CLI_COMMAND("dupes", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<DupesOptions>();
  CLI::App* command = app.add_subcommand("dupes", "Find duplicate files, packages and folders, and similar images");
  command->add_option("DIR", options->folders, "Folders to search")->required()->type_name("DIR");
  addSizeOption(command, "--min", options->minSize,
                "Ignore files smaller than SIZE (default 1: no empty files; e.g. 0, 10K, 1MiB)");
  command->add_flag("--similar", options->similarOnly, "Show only the groups of similar images");
  command->add_flag("--only-duplicates", options->onlyDuplicates, "Skip the similar-image search");
  addRepeatableOption(command, "--exclude", options->excludePaths, "Skip this folder and what it holds (repeatable)",
                      "DIR");
  addRepeatableOption(command, "--exclude-ext", options->excludeExtensions,
                      "Skip files with this extension (repeatable)", "EXT");
  command->add_flag("--hidden", options->hidden, "Also search folders whose names start with a dot");
  addRootOption(command, options->common);
  addOutputOptions(command, options->output, true, true);
  addExamples(command, {"tidewell dupes ~/Pictures ~/Downloads --min 1MiB",
                        "tidewell dupes --only-duplicates --json ~/Music"});
  command->callback([options, &invocation] { invocation.exitCode = runDupes(*options); });
});

}  // namespace tw::cli
