// tidewell size: the size of files and folders. A file counts its length; a folder
// the blocks allocated to the files under it (links and folders themselves count
// nothing, hard links once per name). Parts the user may not read are measured by
// the privileged helper when it runs; without it such a folder gives 0.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/progress_line.h"
#include "cli/support/table.h"
#include "core/foundation/file_manager.h"
#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

struct SizeOptions {
  CommonOptions common;
  std::vector<std::string> paths;
};

struct Measured {
  std::string path;
  std::int64_t size = 0;
  std::string error;  // set when the path cannot be examined
};

// Measures off the main thread: the privileged fallback reports errors on the main
// queue, which this thread keeps running meanwhile.
std::vector<Measured> measure(const std::vector<std::string>& paths) {
  std::vector<Measured> results;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> current{0};
  platform::DispatchQueue::global(platform::QoS::userInitiated)->async([&] {
    for (const auto& raw : paths) {
      Measured m;
      m.path = absolutePath(raw);
      struct stat st {};
      if (lstat(m.path.c_str(), &st) != 0) {
        m.error = std::strerror(errno);
      } else {
        m.size = FileManager::size(platform::URL::fileURL(m.path, S_ISDIR(st.st_mode)));
      }
      results.push_back(std::move(m));
      ++current;
    }
    done = true;
    platform::DispatchQueue::main()->async([] {});  // wake the main loop
  });
  ProgressLine progress;
  while (!done.load()) {
    platform::MainQueue::runUntil([&] { return done.load(); }, platform::seconds(0.1));
    std::size_t index = current.load();
    if (!done.load() && index < paths.size()) progress.update("measuring " + paths[index]);
  }
  return results;
}

int runSize(const SizeOptions& options) {
  if (!applyCommonOptions(options.common)) return kExitUsage;
  auto results = measure(options.paths);
  bool failed = false;
  if (options.common.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : results) {
      nlohmann::json item = {{"path", m.path}};
      if (m.error.empty()) {
        item["size"] = m.size;
      } else {
        item["error"] = m.error;
        failed = true;
      }
      list.push_back(item);
    }
    std::printf("%s\n", list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return failed ? kExitFailure : kExitOK;
  }
  Table table({{"SIZE", Align::right}, {"BYTES", Align::right}, {"PATH", Align::left}});
  for (const auto& m : results) {
    if (!m.error.empty()) {
      std::fprintf(stderr, "tidewell size: %s: %s\n", printableText(m.path).c_str(), m.error.c_str());
      failed = true;
      continue;
    }
    table.addRow({platform::formatByteCount(m.size), std::to_string(m.size), m.path});
  }
  table.print(stdout);
  return failed ? kExitFailure : kExitOK;
}

}  // namespace

TW_CLI_COMMAND("size", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<SizeOptions>();
  auto* command = app.add_subcommand("size", "Show the size of files and folders");
  command->add_option("PATH", options->paths, "Files or folders to measure")->required();
  addCommonOptions(command, options->common);
  command->callback([options, &invocation] { invocation.exitCode = runSize(*options); });
});

}  // namespace tw::cli
