// tidewell: the command-line front end of the engine library.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/support/command.h"
#include "cli/support/output.h"
#include "cli/support/table.h"
#include "core/foundation/analytics.h"
#include "platform/dispatch.h"

namespace {

// Ends the runtime before the exit-time destructors, so no background thread runs
// while they do. Should background work not end, the process leaves without them.
int finish(int code) {
  if (!tw::platform::Runtime::shutdown()) {
    std::fputs("tidewell: background work did not end in time; exiting without cleanup\n", stderr);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

// The command word of the command line (the first argument that is neither an option
// of tidewell itself nor its value), if any.
std::optional<std::string> commandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    if (arg == "--analytics-log") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg.front() == '-') continue;
    return std::string(arg);
  }
  return std::nullopt;
}

// The analytics log must be writable: it is opened (and created) once here, so a path
// that cannot be written is an error now rather than events lost later.
void useAnalyticsLog(const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot write the analytics log " + tw::cli::printableText(file) + ": " +
                             std::strerror(errno));
  }
  ::close(fd);
  tw::setAnalytics(std::make_shared<tw::JSONLinesAnalytics>(file));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tw::cli;
  tw::platform::MainQueue::adoptCurrentThread();

  CLI::App app{"tidewell: find what fills your disk, and remove it safely", "tidewell"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "tidewell 0.1.0");
  app.footer("Run 'tidewell COMMAND --help' for a command's options and an example.");

  app.add_option_function<std::string>("--analytics-log", useAnalyticsLog,
                                       "Append the library's analytics events to FILE as JSON lines")
      ->type_name("FILE")
      ->trigger_on_parse();

  if (auto word = commandWord(argc, argv); word && !CommandRegistry::contains(*word)) {
    printError("", "unknown command: " + printableText(*word) + " (see tidewell --help)");
    return kExitUsage;
  }

  Invocation invocation;
  auto commands = CommandRegistry::all();
  std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [name, setup] : commands) setup(app, invocation);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return finish(finishOutput(code == 0 ? kExitOK : kExitUsage));
  } catch (const std::exception& e) {
    printError("", e.what());
    finishOutput(kExitFailure);
    return finish(kExitFailure);
  }
  return finish(finishOutput(invocation.exitCode));
}
