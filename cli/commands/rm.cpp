// tidewell rm: removes, trashes or shreds paths with the library's removal job, with
// the guard rails a command line needs: no "/", no home folder, no top-level system
// folder without --force, and a question (or --yes) before anything goes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/support/app_file_report.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/removal_session.h"
#include "cli/support/table.h"
#include "platform/byte_count_formatter.h"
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
};

// Why `path` (absolute, normal) is too dangerous to remove without --force, or empty.
std::string guardRail(const std::string& path, const std::string& home) {
  if (path == "/") return "refusing to remove the root folder";
  if (!home.empty() && path == home) return "refusing to remove the home folder itself";
  if (path.rfind('/') == 0) return "refusing to remove a top-level system folder";
  return {};
}

// The absolute path `given` names, without "." or repeated slashes. A ".." is
// resolved by the kernel's rule (after a link it leads to the link target's parent),
// so the path removed is the one the shell would have named; the last component is
// kept as it stands, never followed. Empty when `given` names "." or "..", or its
// folder cannot be resolved (`why` says so).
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
  if (hasDotDot) {
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved)) {
      *why = std::string("cannot resolve its folder: ") + std::strerror(errno) + ": " + given;
      return {};
    }
    folder = resolved;
  } else {
    folder = absolutePath(folder);
  }
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether `path` lies inside the folder `folder` (both absolute and normal).
bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || path[folder.size()] == '/');
}

int runRm(const RmOptions& options) {
  const RemovalMode mode = options.trash ? RemovalMode::trash : options.shred ? RemovalMode::shred : RemovalMode::remove;
  const std::string home = absolutePath(platform::Locations::home());
  std::vector<RemovalItem> items;
  std::vector<RemovalOutcome> missing;
  for (const auto& given : options.paths) {
    if (given.empty()) {
      std::fprintf(stderr, "tidewell rm: an empty path is refused\n");
      return kExitUsage;
    }
    std::string refusal;
    std::string path = removalTarget(given, &refusal);
    if (path.empty()) {
      std::fprintf(stderr, "tidewell rm: %s\n", printableText(refusal).c_str());
      return kExitUsage;
    }
    if (std::string why = guardRail(path, home); !why.empty() && !options.force) {
      std::fprintf(stderr, "tidewell rm: %s: %s (use --force to override)\n", why.c_str(), printableText(path).c_str());
      return kExitUsage;
    }
    if (path == "/") {
      std::fprintf(stderr, "tidewell rm: the root folder is never removed\n");
      return kExitUsage;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      missing.push_back({path, false, std::strerror(errno), 0});
      continue;
    }
    bool duplicate = false;
    for (const auto& item : items) duplicate |= item.path == path;
    if (!duplicate) items.push_back({path, allocatedSize(path)});
  }

  // A path inside another given path goes with it: it is not handed to the job on
  // its own (it would be gone, or trashed apart from its folder), its bytes are
  // counted once, and it gets its folder's outcome.
  std::vector<std::pair<std::string, std::string>> nested;  // path, the given folder holding it
  std::vector<RemovalItem> outermost;
  for (const auto& item : items) {
    const RemovalItem* holder = nullptr;
    for (const auto& other : items) {
      if (isInside(item.path, other.path) && (!holder || isInside(holder->path, other.path))) holder = &other;
    }
    if (holder) nested.emplace_back(item.path, holder->path);
    else outermost.push_back(item);
  }
  items = std::move(outermost);
  std::int64_t total = 0;
  for (const auto& item : items) total += item.bytes;
  if (options.dryRun) {
    if (options.json) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& item : items) list.push_back({{"path", item.path}, {"bytes", item.bytes}});
      for (const auto& [path, folder] : nested) list.push_back({{"path", path}, {"bytes", 0}, {"with", folder}});
      for (const auto& m : missing) list.push_back({{"path", m.path}, {"error", m.reason}});
      std::printf("%s\n", dumpJSON({{"dryRun", true}, {"items", list}, {"bytes", total}}).c_str());
    } else {
      for (const auto& item : items) {
        std::printf("would %s %s (%s)\n", mode == RemovalMode::trash ? "trash" : mode == RemovalMode::shred ? "shred" : "remove",
                    printableText(item.path).c_str(), platform::formatByteCount(item.bytes).c_str());
      }
      for (const auto& [path, folder] : nested) {
        std::printf("would %s %s with %s\n", mode == RemovalMode::trash ? "trash" : mode == RemovalMode::shred ? "shred" : "remove",
                    printableText(path).c_str(), printableText(folder).c_str());
      }
      for (const auto& m : missing) std::printf("failed %s: %s\n", printableText(m.path).c_str(), m.reason.c_str());
      std::printf("\n%zu item%s, %s\n", items.size(), items.size() == 1 ? "" : "s", platform::formatByteCount(total).c_str());
    }
    return missing.empty() ? kExitOK : kExitFailure;
  }

  if (!items.empty() && !options.yes) {
    std::string question = (mode == RemovalMode::trash ? "Move " : mode == RemovalMode::shred ? "Shred " : "Remove ") +
                           std::to_string(items.size()) + (items.size() == 1 ? " item (" : " items (") +
                           platform::formatByteCount(total) + ")" + (mode == RemovalMode::trash ? " to the Trash?" : "?");
    if (!isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "tidewell rm: not removing anything without --yes (standard input is not a terminal)\n");
      return kExitUsage;
    }
    if (!confirm(question)) {
      std::fprintf(stderr, "Nothing removed.\n");
      return kExitFailure;
    }
  }

  RemovalSummary summary = items.empty() ? RemovalSummary{} : runRemoval(items, {}, mode);
  for (const auto& [path, folder] : nested) {
    RemovalOutcome outcome{path, false, "its folder was not removed: " + folder, 0};
    for (const auto& o : summary.outcomes) {
      if (o.path == folder && o.ok) outcome = {path, true, "", 0};
    }
    summary.outcomes.push_back(outcome);
  }
  summary.outcomes.insert(summary.outcomes.end(), missing.begin(), missing.end());
  if (options.json) std::printf("%s\n", dumpJSON(removalSummaryJSON(summary, mode)).c_str());
  else printRemovalSummary(summary, mode);
  if (std::fflush(stdout) != 0) return kExitFailure;
  return summary.anyFailed() ? kExitFailure : kExitOK;
}

}  // namespace

TW_CLI_COMMAND("rm", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<RmOptions>();
  CLI::App* command = app.add_subcommand("rm", "Remove, trash or shred files and folders");
  command->add_option("PATH", options->paths, "Files or folders to remove")->required();
  auto* trash = command->add_flag("--trash", options->trash, "Move to the Trash instead of removing");
  auto* shred = command->add_flag("--shred", options->shred, "Overwrite files before removing them");
  trash->excludes(shred);
  command->add_flag("--dry-run", options->dryRun, "Show what would be removed, remove nothing");
  command->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
  command->add_flag("--json", options->json, "Machine-readable output on stdout");
  command->add_flag("--force", options->force, "Allow the home folder and top-level system folders");
  command->callback([options, &invocation] { invocation.exitCode = runRm(*options); });
});

}  // namespace tw::cli
