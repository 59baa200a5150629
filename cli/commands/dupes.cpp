// tidewell dupes DIR...: duplicate files, packages and folders, and similar images;
// with --clean, removes every copy but one of each group.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/support/command.h"
#include "cli/support/duplicate_groups.h"
#include "cli/support/duplicate_search.h"
#include "cli/support/home_folder.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/support/size_argument.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "dff/duplicate_finder.h"
#include "dff/search_roots.h"
#include "platform/locations.h"

namespace tw::cli {

namespace {

// Filled by the CLI11 bindings in the registration below, then read by runDupes and clean. The
// --keep check in the registration lets only first, newest and oldest into keep.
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
  std::string keep = "first";
  bool onlyCopies = false;
  bool clean = false;
  // Set by --delete: it chooses RemovalMode::remove over the Trash in clean.
  bool remove = false;
  bool dryRun = false;
  bool yes = false;
  bool noCache = false;
};

// Any name other than newest or oldest gives KeepRule::first. The IsMember check on --keep keeps
// other names out, so in practice only "first" lands here.
KeepRule keepRule(const std::string& name) {
  if (name == "newest") return KeepRule::newest;
  if (name == "oldest") return KeepRule::oldest;
  return KeepRule::first;
}

// Why the options cannot go together, or empty.
std::string conflict(const DupesOptions& options) {
  // The checks run in order and the first match is the only message. For example, --similar
  // --only-duplicates --clean reports the first conflict, not the second.
  if (options.similarOnly && options.onlyDuplicates) return "--similar and --only-duplicates exclude each other";
  if (options.similarOnly && (options.clean || options.onlyCopies)) {
    return "similar images are not copies: --similar goes with neither --clean nor --only-copies";
  }
  // --delete, --dry-run or --yes without --clean is a usage error, not silently ignored.
  if (!options.clean && (options.remove || options.dryRun || options.yes)) return "--delete, --dry-run and --yes go with --clean";
  if (options.clean && options.onlyCopies) return "--clean and --only-copies exclude each other";
  return {};
}

// Gives the verb for the dry-run lines and their closing "would trash" or "would remove" sentence.
std::string removalVerb(RemovalMode mode) { return mode == RemovalMode::trash ? "trash" : "remove"; }

// The dry run only prints the plan. Otherwise a confirmation is asked unless --yes is given, each
// copy is checked again, and only the ones that pass are removed. The exit code is OK only when
// the output was written, no removal failed and the summary is complete.
int clean(const DuplicatePlan& plan, const DupesOptions& options) {
  const RemovalMode mode = options.remove ? RemovalMode::remove : RemovalMode::trash;
  const bool json = options.output.format() == OutputFormat::json;
  // items is built index by index from planned. The recheck loop below pairs items[i] with
  // planned[i] and reasons[i], so the three vectors must stay parallel.
  const std::vector<PlannedCopy> planned = plannedCopies(plan);
  std::vector<RemovalItem> items;
  for (const auto& p : planned) items.push_back({p.copy->item.path, p.bytes, p.copy->item.type});

  Listing listing;
  for (const auto& set : plan.groups) listing.groups.push_back(itemGroupOf(set));
  // Shared by the dry run, the empty plan and the real run, so every JSON answer has the same
  // shape: the groups, the reclaimable total and a removal summary.
  auto printFound = [&](const RemovalSummary& removal) {
    Json out = Json::object();
    out["duplicates"] = listingJSON(listing);
    out["reclaimable"] = plan.reclaimable;
    out["removal"] = removalSummaryJSON(removal);
    return printJSON(out) ? kExitOK : kExitFailure;
  };

  if (options.dryRun) {
    if (json) return printFound(plannedRemoval(items, mode));
    bool ok = true;
    // A "keep" line is printed only when the kept member differs from the previous entry's.
    // Consecutive copies of one kept member therefore share a single keep line.
    const DuplicateMember* lastKept = nullptr;
    for (const auto& p : planned) {
      // The chained && stops writing after the first failed write, and ok then stays false.
      if (p.kept != lastKept) ok = ok && writeLine("keep   " + printableText(p.kept->item.path));
      lastKept = p.kept;
      ok = ok && writeLine(removalVerb(mode) + "  " + printableText(p.copy->item.path) + " (" +
                           formatSize(p.bytes) + ")");
    }
    // Closes with a line such as "would trash 3 copies, <size> of disk space". Trash mode adds a
    // note that the space comes back only once the Trash is emptied.
    ok = ok && writeLine("") &&
         writeLine("would " + removalVerb(mode) + " " + countText(planned.size(), "copy", "copies") + ", " +
                   formatSize(plan.reclaimable) + " of disk space" +
                   (mode == RemovalMode::trash ? " (freed when the Trash is emptied)" : ""));
    return ok ? kExitOK : kExitFailure;
  }

  // There is nothing to confirm or remove. JSON still prints, with an empty removal summary.
  if (planned.empty()) {
    if (json) return printFound(plannedRemoval({}, mode));
    return writeLine("No copies to remove.") ? kExitOK : kExitFailure;
  }
  // Without --yes a prompt is needed. When standard input is not a terminal, the command stops
  // with the usage code rather than prompting or removing.
  if (!options.yes) {
    if (!isatty(STDIN_FILENO)) {
      printError("dupes", "not removing anything without --yes (standard input is not a terminal)");
      return kExitUsage;
    }
    // Declining is a failure exit and nothing is removed.
    if (!confirm(removalQuestion(plannedRemoval(items, mode), countText(planned.size(), "copy", "copies")))) {
      printError("dupes", "nothing removed");
      return kExitFailure;
    }
  }

  // Just before anything goes: the copy and the member kept in its stead must both
  // still be what the search compared, or the copy stays.
  std::vector<RemovalItem> going;
  // Refused copies become failed outcomes carrying their reason. They are appended after
  // runRemoval's outcomes, so the summary and the exit code count them.
  std::vector<RemovalOutcome> refused;
  const auto reasons = reasonsToKeep(planned);
  for (std::size_t i = 0; i < planned.size(); ++i) {
    // An empty reason means the copy may go. Any other text keeps it.
    if (reasons[i].empty()) going.push_back(items[i]);
    else refused.push_back({items[i], RemovalOutcome::Status::failed, reasons[i]});
  }
  // When every copy was refused, runRemoval is not called and the summary starts from an empty
  // plan.
  RemovalSummary summary = going.empty() ? plannedRemoval({}, mode) : runRemoval(going, {}, mode);
  // Forced false: this is a real run, whichever call built the summary.
  summary.dryRun = false;
  summary.outcomes.insert(summary.outcomes.end(), refused.begin(), refused.end());
  int code = kExitOK;
  if (json) {
    code = printFound(summary);
  } else if (!printRemovalSummary(summary, pathDisplayFor(options.common), "dupes")) {
    code = kExitFailure;
  }
  // An incomplete summary is reported here and also fails the exit code below.
  if (!summary.complete()) reportIncomplete("dupes", summary, options.output.verbose);
  return code == kExitOK && !summary.anyFailed() && summary.complete() ? kExitOK : kExitFailure;
}

// Order: common options, the conflict check, checks on each folder, the search, the plan, and then
// either clean or one of the listings. Skipped folders can turn a successful exit into a failure
// at the end.
int runDupes(const DupesOptions& options) {
  if (!applyCommonOptions(options.common)) return kExitFailure;
  if (std::string why = conflict(options); !why.empty()) {
    printError("dupes", why);
    return kExitUsage;
  }
  // With --root, links along the folders given are read inside the volume.
  const dff::Path volume = options.common.root.empty() ? dff::Path() : dff::Path(platform::Locations::root());
  std::vector<URL> roots;
  std::vector<std::string> folders;
  for (const auto& folder : options.folders) {
    // Each folder is resolved under --root and normalized. It must then stat as a directory (stat
    // follows links), or the whole command fails before any search.
    std::string path = dff::normalizedPath(dff::Path(resolveUnderRoot(folder, options.common.root)), volume).str();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      printError("dupes", "no such folder: " + printableText(path));
      return kExitFailure;
    }
    roots.push_back(URL::fileURL(path));
    // folders keeps the normalized paths in argument order, and planDuplicates receives them
    // together with the keep rule.
    folders.push_back(path);
  }
  std::vector<URL> excluded;
  // Excluded paths are resolved under --root but, unlike the search folders, are neither
  // normalized nor checked for existence.
  for (const auto& path : options.excludePaths) excluded.push_back(URL::fileURL(resolveUnderRoot(path, options.common.root)));
  std::vector<std::string> extensions;
  for (auto ext : options.excludeExtensions) {
    // A leading dot is added when missing: "jpg" becomes ".jpg", ".jpg" stays as it is, and an
    // empty extension stays empty.
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    extensions.push_back(std::move(ext));
  }

  const OutputFormat format = options.output.format();
  // Similar images are looked for only where they are shown: never with --clean or
  // --only-copies, and in a -0 stream only when they are all it holds.
  const bool onlyDuplicates = options.onlyDuplicates || options.clean || options.onlyCopies ||
                              (format == OutputFormat::print0 && !options.similarOnly);
  // Declared before the search; its folders() is read once the search is done.
  platform::SkippedFolderLog skippedLog;
  DuplicateFindings found;
  {
    // Scoped to this block, so the progress line object is destroyed before any result is written.
    ProgressLine progress;
    found = findDuplicates(
        {roots, excluded, extensions, options.hidden, options.minSize, onlyDuplicates, !options.noCache}, progress,
        "Looking for duplicates");
  }
  auto skipped = skippedLog.folders();
  // An earlier failure code passes through unchanged. Otherwise OK becomes a failure when
  // reportSkippedFolders returns true.
  auto failedIfSkipped = [&](int code) {
    if (code != kExitOK) return code;
    return reportSkippedFolders("dupes", skipped, options.output.verbose) ? kExitFailure : kExitOK;
  };

  const DuplicatePlan plan =
      planDuplicates(options.similarOnly ? DuplicateGroups{} : found.duplicates, keepRule(options.keep), folders);
  // --clean returns here, before any similar groups are built or listed.
  if (options.clean) return failedIfSkipped(clean(plan, options));

  const auto similar = similarGroups(found.similar);
  bool written = true;
  if (options.onlyCopies) {
    Listing copies;
    for (const auto& set : plan.groups) {
      // set.copies indexes into set.members. Only those members are listed, so the member to keep
      // never appears.
      for (std::size_t index : set.copies) copies.items.push_back(set.members[index].item);
    }
    copies.showType = true;
    copies.sizeTitle = "LENGTH";
    copies.emptyText = "No copies.";
    copies.footer = {countText(copies.items.size(), "copy", "copies") + ", " +
                     formatSize(plan.reclaimable) + " of disk space reclaimable"};
    written = writeListing(copies, format);
  } else if (format == OutputFormat::json) {
    Listing exact, alike;
    for (const auto& set : plan.groups) exact.groups.push_back(itemGroupOf(set));
    alike.groups = similar;
    Json out = Json::object();
    out["duplicates"] = listingJSON(exact);
    out["similar"] = listingJSON(alike);
    out["reclaimable"] = plan.reclaimable;
    written = printJSON(out);
  } else if (format == OutputFormat::print0) {
    // One kind of group per stream: copies, or with --similar the similar images.
    Listing listing;
    // A -0 stream holds one kind of group only: similar images with --similar, the copies
    // otherwise.
    if (options.similarOnly) {
      listing.groups = similar;
    } else {
      for (const auto& set : plan.groups) listing.groups.push_back(itemGroupOf(set));
    }
    written = writeListing(listing, format);
  } else {
    Listing exact;
    for (const auto& set : plan.groups) exact.groups.push_back(itemGroupOf(set));
    written = writeListing(exact, format);
    // The "Similar images:" heading is written only when there are groups to follow it.
    if (written && !similar.empty()) {
      Listing alike;
      alike.groups = similar;
      written = writeLine("Similar images:") && writeLine("") && writeListing(alike, format);
    }
    // With --similar the plan is empty, so the duplicate summary is left out. Otherwise
    // reclaimable is shown both formatted and as an exact byte count.
    if (written && !options.similarOnly) {
      written = writeLine(countText(plan.groups.size(), "duplicate group", "duplicate groups") + ", " +
                          formatSize(plan.reclaimable) + " of disk space reclaimable (" +
                          std::to_string(plan.reclaimable) + " bytes)");
    }
    // The similar-group count appears only when the similar search ran. That is also why it is
    // gated on onlyDuplicates rather than on similar being non-empty.
    if (written && !onlyDuplicates) {
      written = writeLine(countText(similar.size(), "group", "groups") + " of similar images");
    }
  }
  // A failed write decides the exit code before the skipped folders are reported.
  if (!written) return kExitFailure;
  return failedIfSkipped(kExitOK);
}

}  // namespace

// The options live in a shared_ptr captured by the callback, so they outlive this registration
// lambda until parsing runs the command.
TW_CLI_COMMAND("dupes", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<DupesOptions>();
  CLI::App* command = app.add_subcommand("dupes", "Find duplicate files, packages and folders, and similar images");
  // At least one DIR is required, and each is checked as a folder in runDupes.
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
  command->add_flag("--no-cache", options->noCache,
                    "Read every file afresh: neither use nor keep the hash cache ($XDG_CACHE_HOME/tidewell)");
  command->add_option("--keep", options->keep,
                      "Which copy of each group to keep: first (the one under the first DIR given, the default), "
                      "newest or oldest")
      ->check(CLI::IsMember({"first", "newest", "oldest"}))
      ->type_name("RULE");
  command->add_flag("--only-copies", options->onlyCopies,
                    "List only the copies: every member of each group but the one to keep");
  command->add_flag("--clean", options->clean, "Move every copy but the one to keep to the Trash");
  command->add_flag("--delete", options->remove, "With --clean: remove the copies instead of trashing them");
  command->add_flag("--dry-run", options->dryRun, "With --clean: show what would go, remove nothing");
  command->add_flag("-y,--yes", options->yes, "With --clean: do not ask for confirmation");
  addRootOption(command, options->common);
  addOutputOptions(command, options->output, true, true);
  addExamples(command, {"tidewell dupes ~/Pictures ~/Downloads --min 1MiB",
                        "tidewell dupes --only-duplicates --json ~/Music",
                        "tidewell dupes ~/Documents ~/Backup --clean --dry-run",
                        "tidewell dupes ~/Documents ~/Backup --keep newest --clean",
                        "tidewell dupes ~/Documents -0 --only-copies | xargs -0 ls -l"});
  // Runs after parsing has filled options, and stores runDupes' result as the process exit code.
  command->callback([options, &invocation] { invocation.exitCode = runDupes(*options); });
});

}  // namespace tw::cli
