// tidewell rm: removes, trashes or shreds paths with the library's removal job, with
// the guard rails a command line needs: no "/", no home folder, no top-level system
// folder without --force, and a question (or --yes) before anything goes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/support/table.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

struct RmOptions {
  std::vector<std::string> paths;
  bool trash = false;
  bool shred = false;
  bool dryRun = false;
  bool yes = false;
  bool json = false;
  bool force = false;
  bool interactive = false;
  bool rmForce = false;    // rm(1)'s -f
  bool recursive = false;  // rm(1)'s -r: what tidewell rm always does
  bool verbose = false;
};

// Why `path` (absolute, normal) is too dangerous to remove without --force, or empty.
std::string guardRail(const std::string& path, const std::string& home) {
  if (path == "/") return "refusing to remove the root folder";
  if (!home.empty() && path == home) return "refusing to remove the home folder itself";
  if (path.rfind('/') == 0) return "refusing to remove a top-level system folder";
  return {};
}

// The absolute path `given` names, as rm and the shell name it: the folder holding
// its last component resolved as the kernel resolves it (links, and ".." after a
// link, followed), the last component kept as it stands, never followed. The guard
// rails apply to this path, so a link cannot name a top-level folder past them, and
// the removal gets a path without links on the way. Empty when `given` names "." or
// "..", or a folder with ".." cannot be resolved (`why` says so).
std::string removalTarget(const std::string& given, std::string* why) {
  std::string path = given.front() == '/' ? given : std::filesystem::current_path().string() + "/" + given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  std::string name = path.substr(slash + 1);
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (name == "." || name == "..") {
    *why = "refusing to remove \".\" or \"..\": " + given;
    return {};
  }
  if (path == "/") return path;
  bool hasDotDot = false;
  for (const auto& part : std::filesystem::path(folder)) hasDotDot |= part == "..";
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved)) {
    folder = resolved;
  } else if (hasDotDot) {
    // Read as text, ".." could name another place than the kernel would.
    *why = std::string("cannot resolve its folder: ") + std::strerror(errno) + ": " + given;
    return {};
  } else {
    folder = absolutePath(folder);  // a folder that is not there: reported missing
  }
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether `path` lies inside the folder `folder` (both absolute and normal).
bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || path[folder.size()] == '/');
}

int runRm(const RmOptions& options) {
  if (options.rmForce) {
    printError("rm", "-f is not an option of tidewell rm: it asks before removing anything unless given --yes (-y); "
                     "--force allows the home folder and top-level folders");
    return kExitUsage;
  }
  const RemovalMode mode = options.trash ? RemovalMode::trash : options.shred ? RemovalMode::shred : RemovalMode::remove;
  const std::string home = resolveAllLinks(platform::Locations::home());
  const PathDisplay display("", home);
  std::vector<std::string> paths;
  std::vector<RemovalOutcome> missing;
  for (const auto& given : options.paths) {
    if (given.empty()) {
      printError("rm", "an empty path is refused");
      return kExitUsage;
    }
    std::string refusal;
    std::string path = removalTarget(given, &refusal);
    if (path.empty()) {
      printError("rm", printableText(refusal));
      return kExitUsage;
    }
    if (std::string why = guardRail(path, home); !why.empty() && !options.force) {
      printError("rm", why + ": " + printableText(path) + " (use --force to override)");
      return kExitUsage;
    }
    if (path == "/") {
      printError("rm", "the root folder is never removed");
      return kExitUsage;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      missing.push_back({RemovalItem{path, 0, "file"}, RemovalOutcome::Status::failed, std::strerror(errno)});
      continue;
    }
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }

  // A path inside another given path goes with it: it is not handed to the job on
  // its own (it would be gone, or trashed apart from its folder), its bytes are
  // counted once, and it gets its folder's outcome.
  std::vector<std::pair<std::string, std::string>> nested;  // path, the given folder holding it
  std::vector<std::string> outermost;
  for (const auto& path : paths) {
    const std::string* holder = nullptr;
    for (const auto& other : paths) {
      if (isInside(path, other) && (!holder || isInside(*holder, other))) holder = &other;
    }
    if (holder) nested.emplace_back(path, *holder);
    else outermost.push_back(path);
  }
  std::vector<RemovalItem> items;
  {
    ProgressLine progress;
    items = measureRemovalItems(outermost, progress);
  }
  auto nestedItem = [](const std::string& path, const std::string& folder) {
    RemovalItem item{path, 0, itemTypeOf(path)};
    item.extra["with"] = folder;
    return item;
  };

  RemovalSummary planned = plannedRemoval(items, mode);
  for (const auto& [path, folder] : nested) {
    planned.outcomes.push_back({nestedItem(path, folder), RemovalOutcome::Status::planned, ""});
  }
  if (!options.dryRun && !items.empty() && (!options.yes || options.interactive)) {
    if (!isatty(STDIN_FILENO)) {
      printError("rm", options.interactive ? "-i asks first, and standard input is not a terminal: nothing removed"
                                           : "not removing anything without --yes (standard input is not a terminal)");
      return kExitUsage;
    }
    if (!confirm(removalQuestion(planned, countText(items.size(), "item", "items")))) {
      printError("rm", "nothing removed");
      return kExitFailure;
    }
  }

  RemovalSummary summary = planned;
  if (!options.dryRun) {
    summary = items.empty() ? plannedRemoval({}, mode) : runRemoval(items, {}, mode);
    summary.dryRun = false;
    for (const auto& [path, folder] : nested) {
      RemovalOutcome outcome{nestedItem(path, folder), RemovalOutcome::Status::failed, "its folder was not removed"};
      for (const auto& o : summary.outcomes) {
        if (o.item.path == folder && o.status == RemovalOutcome::Status::ok) outcome.status = RemovalOutcome::Status::ok;
      }
      summary.outcomes.push_back(std::move(outcome));
    }
  }
  summary.outcomes.insert(summary.outcomes.end(), missing.begin(), missing.end());
  const bool written = options.json ? printJSON(removalSummaryJSON(summary)) : printRemovalSummary(summary, display, "rm");
  if (!summary.complete()) reportIncomplete("rm", summary, options.verbose);
  return written && !summary.anyFailed() && summary.complete() ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("rm", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<RmOptions>();
  CLI::App* command = app.add_subcommand("rm", "Remove, trash or shred files and folders");
  command->add_option("PATH", options->paths, "Files or folders to remove (a folder goes with all it holds)")
      ->required()
      ->type_name("PATH");
  auto* trash = command->add_flag("--trash", options->trash, "Move to the Trash instead of removing");
  auto* shred = command->add_flag("--shred", options->shred, "Overwrite files before removing them");
  trash->excludes(shred);
  command->add_flag("--dry-run", options->dryRun, "Show what would be removed and the space it frees; remove nothing");
  command->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
  command->add_flag("-i", options->interactive, "Ask for confirmation, even with --yes (the default on a terminal)");
  command->add_flag("-r,-R,--recursive", options->recursive,
                    "Accepted as rm(1) takes it: folders always go with what they hold");
  // rm(1)'s "never ask" is --yes here; -f is refused with that hint rather than taken
  // for --force, which lifts the guard rails.
  command->add_flag("-f", options->rmForce)->group("");
  command->add_flag("--json", options->json, "Print one JSON document (the same shape with --dry-run)");
  command->add_flag("-v,--verbose", options->verbose, "List the folders whose size could not be read in full");
  command->add_flag("--force", options->force, "Allow the home folder and top-level system folders");
  addExamples(command, {"tidewell rm --dry-run ~/Downloads/old", "tidewell rm --trash ~/Downloads/*.dmg",
                        "tidewell leftovers --files -0 | xargs -0 -o tidewell rm"});
  command->callback([options, &invocation] { invocation.exitCode = runRm(*options); });
});

}  // namespace tw::cli
