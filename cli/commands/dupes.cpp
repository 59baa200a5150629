// tidewell dupes DIR...: duplicate files, packages and folders, and similar images.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "dff/duplicate_finder.h"
#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"

namespace tw::cli {

namespace {

struct DupesOptions {
  CommonOptions common;
  std::vector<std::string> folders;
  std::string minSize;
  bool similarOnly = false;
  bool onlyDuplicates = false;
  std::vector<std::string> excludePaths;
  std::vector<std::string> excludeExtensions;
  bool hidden = false;
};

// "1500", "10K", "2.5MB", "1GiB": decimal units, or binary ones with an "i".
std::optional<std::int64_t> parseSize(const std::string& text) {
  std::size_t used = 0;
  double number = 0;
  try {
    number = std::stod(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  if (number < 0 || !std::isfinite(number)) return std::nullopt;
  std::string unit;
  for (char c : text.substr(used)) unit.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (!unit.empty() && unit.back() == 'B') unit.pop_back();
  double base = 1000;
  if (!unit.empty() && unit.back() == 'I') {
    base = 1024;
    unit.pop_back();
  }
  static const std::string kUnits = "KMGTP";
  double factor = 1;
  if (!unit.empty()) {
    auto index = kUnits.find(unit);
    if (unit.size() != 1 || index == std::string::npos) return std::nullopt;
    factor = std::pow(base, static_cast<double>(index + 1));
  }
  return static_cast<std::int64_t>(std::llround(number * factor));
}

// Absolute, without trailing slashes, so the engine's exact path comparisons see
// the same text as the paths it builds.
std::string absolutePath(const std::string& path) {
  std::string result = path;
  if (result.empty() || result.front() != '/') {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) result = std::string(buffer) + "/" + result;
  }
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// Receives the finder's reports on the main thread.
class Listener final : public DuplicateFileFinderDelegate {
 public:
  explicit Listener(bool showProgress) : _showProgress(showProgress) {}
  void duplicateFileFinderCurrent(const URL& url) override {
    _current = url.path();
    draw();
  }
  void duplicateFileFinderProgress(double progress) override {
    int percent = static_cast<int>(progress * 100);
    if (percent == _percent) return;
    _percent = percent;
    draw();
  }
  void duplicateFileFinderCompleted(const DuplicateGroups& duplicates, const DuplicateGroups& similar) override {
    if (_showProgress) std::fprintf(stderr, "\r\033[K");
    this->duplicates = duplicates;
    this->similar = similar;
    done = true;
  }

  DuplicateGroups duplicates, similar;
  bool done = false;

 private:
  void draw() {
    if (!_showProgress) return;
    constexpr int kWidth = 24;
    int filled = std::clamp(_percent * kWidth / 100, 0, kWidth);
    std::string shown = _current;
    if (shown.size() > 50) shown = "…" + shown.substr(shown.size() - 49);
    std::fprintf(stderr, "\r\033[K[%s%s] %3d%% %s", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), _percent, shown.c_str());
    std::fflush(stderr);
  }
  bool _showProgress;
  int _percent = -1;
  std::string _current;
};

struct RankedGroup {
  const std::vector<Duplicate>* items;
  std::int64_t size;         // of one member
  std::int64_t reclaimable;  // bytes freed by keeping one copy (hard links count once)
};

std::int64_t reclaimableBytes(const std::vector<Duplicate>& group) {
  if (group.empty()) return 0;
  std::set<std::pair<dev_t, ino_t>> inodes;
  std::size_t unknown = 0;
  for (const auto& item : group) {
    struct stat info {};
    if (::lstat(item.fileValue().url().path().c_str(), &info) == 0) inodes.insert({info.st_dev, info.st_ino});
    else ++unknown;
  }
  std::size_t copies = inodes.size() + unknown;
  return copies > 1 ? static_cast<std::int64_t>(copies - 1) * group.front().fileValue().size() : 0;
}

std::vector<RankedGroup> rank(const DuplicateGroups& groups) {
  std::vector<RankedGroup> ranked;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    ranked.push_back({&group, group.front().fileValue().size(), reclaimableBytes(group)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedGroup& a, const RankedGroup& b) {
    if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
    return a.size * static_cast<std::int64_t>(a.items->size()) > b.size * static_cast<std::int64_t>(b.items->size());
  });
  return ranked;
}

nlohmann::json groupsJSON(const std::vector<RankedGroup>& groups) {
  auto list = nlohmann::json::array();
  for (const auto& group : groups) {
    auto members = nlohmann::json::array();
    for (const auto& item : *group.items) {
      nlohmann::json member = {{"path", item.fileValue().url().path()}, {"size", item.fileValue().size()}};
      if (const Photo* photo = item.photoValue()) member["id"] = photo->id;
      members.push_back(std::move(member));
    }
    list.push_back(std::move(members));
  }
  return list;
}

void printGroups(const std::vector<RankedGroup>& groups, bool withWaste) {
  for (const auto& group : groups) {
    if (withWaste) {
      std::printf("%zu copies of %s, %s reclaimable\n", group.items->size(),
                  platform::formatByteCount(group.size).c_str(), platform::formatByteCount(group.reclaimable).c_str());
    } else {
      std::printf("%zu similar images\n", group.items->size());
    }
    for (const auto& item : *group.items) {
      if (withWaste) std::printf("  %s\n", item.fileValue().url().path().c_str());
      else std::printf("  %s  (%s)\n", item.fileValue().url().path().c_str(), item.fileValue().sizeString().c_str());
    }
    std::printf("\n");
  }
}

int runDupes(const DupesOptions& options) {
  if (!applyCommonOptions(options.common)) return kExitFailure;
  if (options.similarOnly && options.onlyDuplicates) {
    std::fprintf(stderr, "tidewell dupes: --similar and --only-duplicates exclude each other\n");
    return kExitUsage;
  }
  // Empty files (and folders) are not worth reporting unless asked for with --min 0.
  std::int64_t minSize = 1;
  if (!options.minSize.empty()) {
    auto parsed = parseSize(options.minSize);
    if (!parsed) {
      std::fprintf(stderr, "tidewell dupes: not a size: %s\n", options.minSize.c_str());
      return kExitUsage;
    }
    minSize = *parsed;
  }
  std::vector<URL> roots;
  for (const auto& folder : options.folders) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "tidewell dupes: no such folder: %s\n", folder.c_str());
      return kExitFailure;
    }
    roots.push_back(URL::fileURL(absolutePath(folder)));
  }
  std::vector<URL> excluded;
  for (const auto& path : options.excludePaths) excluded.push_back(URL::fileURL(absolutePath(path)));
  std::vector<std::string> extensions;
  for (auto ext : options.excludeExtensions) {
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    extensions.push_back(std::move(ext));
  }

  auto finder = DuplicateFileFinder::shared();
  finder->setRootFolderURLs(roots);
  finder->setExcludePaths(excluded);
  finder->setExcludeExtensions(extensions);
  finder->setIncludeHiddenFolders(options.hidden);
  finder->setMinFileSize(minSize);
  auto listener = std::make_shared<Listener>(::isatty(STDERR_FILENO) && !options.common.json);
  finder->delegate = listener;
  finder->start(options.onlyDuplicates);
  platform::MainQueue::runUntil([&] { return listener->done; }, platform::seconds(365.0 * 24 * 3600));
  finder->delegate.reset();

  auto duplicates = rank(listener->duplicates);
  auto similar = rank(listener->similar);
  if (options.common.json) {
    nlohmann::json out;
    out["duplicates"] = options.similarOnly ? nlohmann::json::array() : groupsJSON(duplicates);
    out["similar"] = groupsJSON(similar);
    std::cout << out.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOK;
  }
  std::int64_t total = 0;
  if (!options.similarOnly) {
    printGroups(duplicates, true);
    for (const auto& group : duplicates) total += group.reclaimable;
  }
  if (!similar.empty()) {
    std::printf("Similar images:\n\n");
    printGroups(similar, false);
  }
  if (!options.similarOnly) {
    std::printf("%zu duplicate groups, %s reclaimable (%lld bytes)\n", duplicates.size(),
                platform::formatByteCount(total).c_str(), static_cast<long long>(total));
  }
  if (!options.onlyDuplicates) std::printf("%zu groups of similar images\n", similar.size());
  return kExitOK;
}

}  // namespace

TW_CLI_COMMAND("dupes", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<DupesOptions>();
  CLI::App* command = app.add_subcommand("dupes", "Find duplicate files, packages and folders, and similar images");
  command->add_option("DIR", options->folders, "Folders to search")->required();
  command->add_option("--min", options->minSize, "Ignore files smaller than SIZE (default 1: no empty files; e.g. 0, 10K, 1MiB)");
  command->add_flag("--similar", options->similarOnly, "Show only the groups of similar images");
  command->add_flag("--only-duplicates", options->onlyDuplicates, "Skip the similar-image search");
  command->add_option("--exclude", options->excludePaths, "Skip this folder (exact path; repeatable)");
  command->add_option("--exclude-ext", options->excludeExtensions, "Skip files with this extension (repeatable)");
  command->add_flag("--hidden", options->hidden, "Also search folders whose names start with a dot");
  addCommonOptions(command, options->common);
  command->callback([options, &invocation] { invocation.exitCode = runDupes(*options); });
});

}  // namespace tw::cli
