// tidewell large: the largest files and packages in the home folder, largest first.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_argument.h"
#include "cli/support/table.h"
#include "core/space/large_file_finder.h"
#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

constexpr const char* kDefaultMinimum = "100M";

struct LargeOptions {
  CommonOptions common;
  std::string minimum = kDefaultMinimum;
  std::vector<std::string> excluded;
};

// Collects the finder's reports, which arrive on the finder's own queue.
class LargeFileCollector final : public LargeFileFinderDelegate {
 public:
  void largeFileFinderCurrent(const URL& url) override {
    std::lock_guard lock(_mutex);
    _current = url.path();
  }
  void largeFileFinderCompleted(const std::vector<File>& files) override {
    std::lock_guard lock(_mutex);
    _files = files;
    _done = true;
  }
  bool done() const {
    std::lock_guard lock(_mutex);
    return _done;
  }
  std::string current() const {
    std::lock_guard lock(_mutex);
    return _current;
  }
  std::vector<File> takeFiles() {
    std::lock_guard lock(_mutex);
    return std::move(_files);
  }

 private:
  mutable std::mutex _mutex;
  std::string _current;
  std::vector<File> _files;
  bool _done = false;
};

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One array, an object per line, written as it goes so a long list costs no more
// memory than the list itself.
void printJson(const std::vector<File>& files) {
  std::fputs("[", stdout);
  for (std::size_t i = 0; i < files.size(); ++i) {
    nlohmann::json object = {{"path", files[i].url().path()}, {"size", files[i].size()}};
    // Other names share the data: removing this one frees nothing.
    if (files[i].linkCount() > 1) object["linkCount"] = files[i].linkCount();
    // Names need not be UTF-8: invalid bytes become U+FFFD instead of failing the dump.
    std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n  %s", i == 0 ? "" : ",", text.c_str());
  }
  std::fputs(files.empty() ? "]\n" : "\n]\n", stdout);
}

void printTable(const std::vector<File>& files, std::int64_t minimum, const std::string& home) {
  if (files.empty()) {
    std::string text = "Nothing of " + platform::formatByteCount(minimum) + " or more in " + home + ".";
    std::printf("%s\n", printableText(text).c_str());
    return;
  }
  Table table({{"SIZE", Align::right}, {"PATH", Align::left}});
  std::int64_t total = 0;
  for (const auto& file : files) {
    std::string path = file.url().path();
    if (file.linkCount() > 1) {
      const unsigned others = file.linkCount() - 1;
      path += "  [hard link: " + std::to_string(others) + (others == 1 ? " other name]" : " other names]");
    }
    table.addRow({platform::formatByteCount(file.size()), path});
    total = file.size() > INT64_MAX - total ? INT64_MAX : total + file.size();
  }
  std::string count = std::to_string(files.size()) + (files.size() == 1 ? " item" : " items") + " in total";
  table.addFooter({platform::formatByteCount(total), count});
  table.print(stdout);
}

int runLarge(const LargeOptions& options) {
  auto minimum = parseSizeArgument(options.minimum);
  if (!minimum) {
    std::fprintf(stderr, "tidewell large: not a size: %s (use bytes, or a number with K, M or G)\n",
                 printableText(options.minimum).c_str());
    return kExitUsage;
  }
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  const std::string home = platform::Locations::home();
  if (!isDirectory(home)) {
    std::fprintf(stderr, "tidewell: no such folder: %s\n", printableText(home).c_str());
    return kExitUsage;
  }

  auto collector = std::make_shared<LargeFileCollector>();
  auto finder = LargeFileFinder::make();
  finder->delegate = collector;
  for (const auto& path : options.excluded) finder->exclubeFilesUrls.push_back(URL::fileURL(absolutePath(path)));
  finder->start(*minimum);

  {
    ProgressLine progress;
    while (!collector->done()) {
      platform::MainQueue::runUntil([&] { return collector->done(); }, platform::seconds(0.1));
      if (!collector->done()) progress.update(collector->current());
    }
  }

  auto files = collector->takeFiles();
  if (options.common.json) {
    printJson(files);
  } else {
    printTable(files, *minimum, home);
  }
  return std::fflush(stdout) == 0 ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("large", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<LargeOptions>();
  CLI::App* command = app.add_subcommand(
      "large", "List the largest files and packages in the home folder, largest first");
  command->add_option("--min", options->minimum,
                      "Smallest size to list: bytes, or a number with K, M or G (decimal, 1K = 1000 bytes)")
      ->capture_default_str();
  command->add_option("--exclude", options->excluded, "Leave out this file or folder and what it holds (repeatable)")
      ->allow_extra_args(false);
  addCommonOptions(command, options->common);
  command->callback([options, &invocation] { invocation.exitCode = runLarge(*options); });
});

}  // namespace tw::cli
