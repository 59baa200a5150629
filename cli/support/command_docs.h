// The manual page and the shell completions, written from the command line itself:
// every command and subcommand with its description, options, placeholders and
// examples, so they say what the help says and change with it.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tw::cli {

// tidewell(1) in the man macros, for `man -l` and the package's man1 folder.
std::string manualPage(const CLI::App& app, const std::string& version);
// A bash completion script (for bash-completion's completions folder).
std::string bashCompletion(const CLI::App& app);
// A zsh completion function (#compdef, for a folder on $fpath).
std::string zshCompletion(const CLI::App& app);
// fish completions (for fish's vendor_completions.d).
std::string fishCompletion(const CLI::App& app);

}  // namespace tw::cli
