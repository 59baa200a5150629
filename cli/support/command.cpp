#include "cli/support/command.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli/support/home_folder.h"
#include "cli/support/output.h"
#include "cli/support/table.h"
#include "platform/locations.h"

namespace tw::cli {

void addRootOption(CLI::App* command, CommonOptions& options) {
  command->add_option("--root", options.root, "Read absolute paths inside the prepared volume at DIR instead of /")
      ->type_name("DIR");
}

void addCommonOptions(CLI::App* command, CommonOptions& options, bool withJson) {
  command->add_option("--root", options.root, "Use a prepared volume at DIR instead of /")->type_name("DIR");
  command
      ->add_option("--home", options.home,
                   "The user's home folder (default: $HOME; with --root, the only folder in ROOT/Users, else ROOT)")
      ->type_name("DIR");
  if (withJson) command->add_flag("--json", options.json, "Print JSON for scripts");
}

std::string resolveUnderRoot(const std::string& path, const std::string& root) {
  if (root.empty() || path.empty() || path.front() != '/') return absolutePath(path);
  return absolutePath(absolutePath(root) + "/" + path);
}

CLI::Option* addRepeatableOption(CLI::App* command, const std::string& name, std::vector<std::string>& values,
                                 const std::string& description, const std::string& placeholder) {
  return command->add_option(name, values, description)->allow_extra_args(false)->type_name(placeholder);
}

void addExamples(CLI::App* command, const std::vector<std::string>& examples) {
  std::string text = examples.size() == 1 ? "\nExample:\n" : "\nExamples:\n";
  for (const auto& example : examples) text += "  " + example + "\n";
  command->footer(text);
}

static bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool applyCommonOptions(const CommonOptions& options) {
  if (!options.root.empty()) {
    if (!isDirectory(options.root)) {
      printError("", "no such folder: " + printableText(options.root));
      return false;
    }
    platform::Locations::setRoot(options.root);
  }
  if (!options.home.empty()) {
    if (!isDirectory(options.home)) {
      printError("", "no such folder: " + printableText(options.home));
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

bool CommandRegistry::contains(const std::string& name) {
  for (const auto& entry : all()) {
    if (entry.first == name) return true;
  }
  return false;
}

const std::vector<std::pair<std::string, CommandSetup>>& CommandRegistry::all() {
  static std::vector<std::pair<std::string, CommandSetup>> commands;
  return commands;
}

}  // namespace tw::cli
