// The whole command line, as tidewell runs it and as its manual page and shell
// completions describe it: tidewell's own options and every command with theirs.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/support/command.h"

namespace tw::cli {

inline constexpr const char* kVersionText = "tidewell 0.1.0";

// Builds `app`: the commands registered under cli/commands/, sorted by name, each
// command (and subcommand) with --si and --binary for the units of the sizes it shows.
void setUpCommandLine(CLI::App& app, Invocation& invocation);

}  // namespace tw::cli
