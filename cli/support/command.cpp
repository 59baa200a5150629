#include "cli/support/command.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/locations.h"

namespace tw::cli {

void addCommonOptions(CLI::App* command, CommonOptions& options, bool withJson) {
  command->add_option("--root", options.root, "Use a prepared volume at DIR instead of /");
  command->add_option("--home", options.home, "The user's home folder (default: $HOME)");
  if (withJson) command->add_flag("--json", options.json, "Print machine-readable JSON");
}

static bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool applyCommonOptions(const CommonOptions& options) {
  if (!options.root.empty()) {
    if (!isDirectory(options.root)) {
      std::fprintf(stderr, "tidewell: no such folder: %s\n", options.root.c_str());
      return false;
    }
    platform::Locations::setRoot(options.root);
  }
  if (!options.home.empty()) {
    if (!isDirectory(options.home)) {
      std::fprintf(stderr, "tidewell: no such folder: %s\n", options.home.c_str());
      return false;
    }
    platform::Locations::setHome(options.home);
  }
  return true;
}

void CommandRegistry::add(std::string name, CommandSetup setup) {
  auto& list = const_cast<std::vector<std::pair<std::string, CommandSetup>>&>(all());
  list.emplace_back(std::move(name), std::move(setup));
}

const std::vector<std::pair<std::string, CommandSetup>>& CommandRegistry::all() {
  static std::vector<std::pair<std::string, CommandSetup>> commands;
  return commands;
}

}  // namespace tw::cli
