// tidewell: the command-line front end of the engine library.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/support/command.h"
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

}  // namespace

int main(int argc, char** argv) {
  tw::platform::MainQueue::adoptCurrentThread();

  CLI::App app{"tidewell: find and remove what fills your disk"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "tidewell 0.1.0");

  app.add_option_function<std::string>(
         "--analytics-log",
         [](const std::string& file) { tw::setAnalytics(std::make_shared<tw::JSONLinesAnalytics>(file)); },
         "Append the library's analytics events to FILE as JSON lines")
      ->trigger_on_parse();

  tw::cli::Invocation invocation;
  auto commands = tw::cli::CommandRegistry::all();
  std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [name, setup] : commands) setup(app, invocation);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return finish(code == 0 ? 0 : tw::cli::kExitUsage);
  }
  return finish(invocation.exitCode);
}
