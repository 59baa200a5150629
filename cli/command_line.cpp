#include "cli/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cli/support/output.h"
#include "cli/support/size_format.h"
#include "cli/support/table.h"
#include "core/foundation/analytics.h"

namespace tw::cli {
namespace {

// The analytics log must be writable: it is opened (and created) once here, so a path
// that cannot be written is an error now rather than events lost later.
void useAnalyticsLog(const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot write the analytics log " + printableText(file) + ": " + std::strerror(errno));
  }
  ::close(fd);
  setAnalytics(std::make_shared<JSONLinesAnalytics>(file));
}

// "apps files": the words that name `command` after "tidewell".
std::string fullName(const CLI::App* command) {
  std::string name;
  for (; command && command->get_parent(); command = command->get_parent()) {
    name = command->get_name() + (name.empty() ? "" : " " + name);
  }
  return name;
}

// What every command and subcommand shares: the choice of units, and its name in the
// messages it prints once its own options are being read.
void prepareCommands(CLI::App* command) {
  for (CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; })) {
    addUnitOptions(sub);
    sub->preparse_callback([sub](std::size_t) { setCommandName(fullName(sub)); });
    prepareCommands(sub);
  }
}

}  // namespace

void setUpCommandLine(CLI::App& app, Invocation& invocation) {
  app.description("tidewell: find what fills your disk, and remove it safely");
  app.require_subcommand(1);
  app.set_version_flag("--version", kVersionText);
  app.footer("Run 'tidewell COMMAND --help' for a command's options and examples.");
  app.add_option_function<std::string>("--analytics-log", useAnalyticsLog,
                                       "Append the library's analytics events to FILE as JSON lines")
      ->type_name("FILE")
      ->trigger_on_parse();

  auto commands = CommandRegistry::all();
  std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [name, setup] : commands) setup(app, invocation);
  prepareCommands(&app);
}

}  // namespace tw::cli
