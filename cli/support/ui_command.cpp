/*
 * Registers the `ui` subcommand. Its options fill a UiOptions held by a shared pointer, so they
 * outlive this function. After parsing, the callback stores the return value of `run` as the
 * invocation's exit code; `invocation` is captured by reference.
 */
#include "cli/support/ui_command.h"

namespace tw::cli {

void addUiCommand(CLI::App& app, Invocation& invocation,
                  std::function<int(const UiOptions&, const Invocation&)> run) {
  auto options = std::make_shared<UiOptions>();
  CLI::App* command = app.add_subcommand("ui", "Review and clean in the browser: the scan on a local page");
  command->add_option("--port", options->port, "Listen on this port (default: one the system picks)")
      ->check(CLI::Range(0, 65535));
  command->add_flag("--no-browser", options->noBrowser, "Only print the address; do not open a browser");
  addCommonOptions(command, options->settings.common, false);
  addExamples(command, {"tidewell ui", "tidewell ui --root build/sample-volume --no-browser"});
  command->callback([options, run = std::move(run), &invocation] { invocation.exitCode = run(*options, invocation); });
}

}  // namespace tw::cli
