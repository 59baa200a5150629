// tidewell rm: removes, trashes or shreds paths with the library's removal job, with
// the guard rails a command line needs: no "/", no home folder, no top-level system
// folder without --force, and a question (or --yes) before anything goes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    std::string path = absolutePath(given);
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

  // A path inside another given path goes with it: its bytes are counted once.
  for (auto& item : items) {
    for (const auto& other : items) {
      if (item.path.size() > other.path.size() && item.path.compare(0, other.path.size(), other.path) == 0 &&
          (other.path == "/" || item.path[other.path.size()] == '/')) {
        item.bytes = 0;
      }
    }
  }
  std::int64_t total = 0;
  for (const auto& item : items) total += item.bytes;
  if (options.dryRun) {
    if (options.json) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& item : items) list.push_back({{"path", item.path}, {"bytes", item.bytes}});
      for (const auto& m : missing) list.push_back({{"path", m.path}, {"error", m.reason}});
      std::printf("%s\n", dumpJSON({{"dryRun", true}, {"items", list}, {"bytes", total}}).c_str());
    } else {
      for (const auto& item : items) {
        std::printf("would %s %s (%s)\n", mode == RemovalMode::trash ? "trash" : mode == RemovalMode::shred ? "shred" : "remove",
                    printableText(item.path).c_str(), platform::formatByteCount(item.bytes).c_str());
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
