// tidewell large: the largest files and packages in the home folder, largest first.
// On a Linux system the home's dot-folders are searched too (its data, config, state
// and cache folders, flatpaks' and snaps' folders, toolchains, games, virtual
// machines), and what lies in a cache or the Trash, which `junk` offers, is marked so.
#include <sys/stat.h>

#include <cstdio>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/large_file_search.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_argument.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "core/space/large_file_finder.h"
#include "platform/dispatch.h"
#include "platform/junk_locations.h"
#include "platform/linux/developer_caches.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

struct LargeOptions {
  CommonOptions common;
  OutputOptions output;
  std::int64_t minimum = 100 * 1000 * 1000;
  std::vector<std::string> excluded;
  bool hidden = false;
  bool noHidden = false;
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool isInside(const std::string& path, const std::string& folder) { return startsWith(path, folder + "/"); }

// Where the junk scan already offers an item: "cache" (the user's caches, a flatpak's
// cache folder, a developer tool's cache) or "trash"; empty elsewhere.
std::string junkAreaOf(const std::string& path, const platform::LinuxPlaces& places,
                       const std::vector<std::string>& trashes, const std::vector<std::string>& toolCaches) {
  for (const auto& trash : trashes) {
    if (isInside(path, trash)) return "trash";
  }
  if (isInside(path, places.cache)) return "cache";
  const std::string apps = places.home + "/.var/app/";
  if (startsWith(path, apps)) {
    const auto slash = path.find('/', apps.size());
    if (slash != std::string::npos && isInside(path, path.substr(0, slash) + "/cache")) return "cache";
  }
  for (const auto& folder : toolCaches) {
    if (isInside(path, folder)) return "cache";
  }
  return {};
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int runLarge(const LargeOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;
  const std::string home = platform::Locations::home();
  if (!isDirectory(home)) {
    printError("large", "no such folder: " + printableText(home));
    return kExitFailure;
  }

  std::vector<URL> excluded;
  for (const auto& path : options.excluded) excluded.push_back(URL::fileURL(resolveUnderRoot(path, options.common.root)));
  std::optional<bool> hidden;
  if (options.hidden) hidden = true;
  if (options.noHidden) hidden = false;
  platform::SkippedFolderLog skippedLog;
  std::vector<File> files;
  {
    ProgressLine progress;
    files = findLargeFiles(options.minimum, excluded, progress, "Looking for large files", hidden);
  }
  auto skipped = skippedLog.folders();

  // The lengths the file index holds (as `find -size` and `ls` see them), not the
  // blocks the files take: labelled so, in the table and in JSON.
  Listing listing;
  listing.showType = true;
  listing.sizeTitle = "APPARENT";
  listing.display = pathDisplayFor(options.common);
  const bool onLinux = platform::JunkLocations::linuxLayout();
  const auto places = platform::LinuxPlaces::current();
  std::vector<std::string> trashes;
  for (const auto& files : platform::JunkLocations::trashFolders()) {
    trashes.push_back(files.trashPath());  // the Trash folder: its files/ and info/
  }
  const auto toolCaches = platform::developerCacheRoots(places);
  if (onLinux) listing.noteKey = "in";
  std::int64_t total = 0;
  std::size_t linked = 0;
  for (const auto& file : files) {
    const std::string path = file.url().path();
    Item item{path, file.size(), itemTypeOf(path)};
    item.extra["measure"] = "apparent";
    if (onLinux) {
      if (auto area = junkAreaOf(path, places, trashes, toolCaches); !area.empty()) item.extra["in"] = area;
    }
    // Other names share the data: removing this one frees nothing.
    if (file.linkCount() > 1) {
      item.extra["linkCount"] = file.linkCount();
      ++linked;
    }
    listing.items.push_back(std::move(item));
    total = file.size() > INT64_MAX - total ? INT64_MAX : total + file.size();
  }
  listing.emptyText = "Nothing of " + formatSize(options.minimum) + " or more in " + listing.display->show(home) + ".";
  if (!files.empty()) {
    listing.footer.push_back(formatSize(total) + " in " + countText(files.size(), "item", "items") + " (apparent sizes)");
  }
  if (linked > 0) {
    listing.footer.push_back(countText(linked, "item has", "items have") +
                             " other names (hard links): removing one name frees nothing");
  }
  if (!writeListing(listing, options.output.format())) return kExitFailure;
  return reportSkippedFolders("large", skipped, options.output.verbose) ? kExitFailure : kExitOK;
}

}  // namespace

TW_CLI_COMMAND("large", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<LargeOptions>();
  CLI::App* command = app.add_subcommand(
      "large", "List the largest files and packages in the home folder, largest first");
  addSizeOption(command, "--min", options->minimum, "Smallest size to list (default 100M; e.g. 500M, 1GiB)");
  addRepeatableOption(command, "--exclude", options->excluded,
                      "Leave out this file or folder and what it holds (repeatable)", "PATH");
  auto* hidden = command->add_flag("--hidden", options->hidden,
                                   "Search hidden files and folders too (the default on a Linux system)");
  auto* noHidden = command->add_flag("--no-hidden", options->noHidden,
                                     "Leave hidden files and folders out (the default on a macOS volume)");
  hidden->excludes(noHidden);
  addCommonOptions(command, options->common, false);
  addOutputOptions(command, options->output, true, true);
  addExamples(command, {"tidewell large --min 1G", "tidewell large --exclude ~/VMs --json",
                        "tidewell large --no-hidden"});
  command->callback([options, &invocation] { invocation.exitCode = runLarge(*options); });
});

}  // namespace tw::cli
