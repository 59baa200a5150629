// Subcommand registration: each file under cli/commands/ registers its command with
// TW_CLI_COMMAND, and main() builds the command line from the registry.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::cli {

// Options most commands share.
struct CommonOptions {
  std::string root;  // --root DIR: a prepared volume instead of "/"
  std::string home;  // --home DIR: the user's home folder (default: $HOME, or under --root)
  bool json = false; // --json: machine-readable output on stdout
};

// Adds --root and --home (and --json when `withJson`) to a subcommand.
void addCommonOptions(CLI::App* command, CommonOptions& options, bool withJson = true);
// Points the library at --root/--home. Returns false (after printing why) when a
// folder does not exist.
bool applyCommonOptions(const CommonOptions& options);

// Exit codes.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Invocation {
  int exitCode = kExitOK;
};

using CommandSetup = std::function<void(CLI::App& app, Invocation& invocation)>;

class CommandRegistry {
 public:
  static void add(std::string name, CommandSetup setup);
  static const std::vector<std::pair<std::string, CommandSetup>>& all();
};

struct CommandRegistrar {
  CommandRegistrar(std::string name, CommandSetup setup) { CommandRegistry::add(std::move(name), std::move(setup)); }
};

#define TW_CLI_CONCAT_(a, b) a##b
#define TW_CLI_CONCAT(a, b) TW_CLI_CONCAT_(a, b)
// TW_CLI_COMMAND("large", [](CLI::App& app, Invocation& inv) { ... });
#define TW_CLI_COMMAND(name, setup) \
  static ::tw::cli::CommandRegistrar TW_CLI_CONCAT(twCliRegistrar_, __LINE__)(name, setup)

}  // namespace tw::cli
