// Subcommand registration: each file under cli/commands/ registers its command with
// TW_CLI_COMMAND, and main() builds the command line from the registry.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.h"

namespace tw::cli {

// Options most commands share.
struct CommonOptions {
  std::string root;  // --root DIR: a prepared volume instead of "/"
  std::string home;  // --home DIR: the user's home folder (default: $HOME, or under --root)
  bool json = false; // --json: machine-readable output on stdout
};

// Adds --root and --home (and --json when `withJson`) to a subcommand; both are made
// absolute, their links resolved, when parsed. A command and
// its subcommands may share one CommonOptions, so the options apply wherever given.
void addCommonOptions(CLI::App* command, CommonOptions& options, bool withJson = true);
// Adds --root alone, for commands that read the paths they are given and no home folder.
void addRootOption(CLI::App* command, CommonOptions& options);
// Points the library at --root/--home. Returns false (after printing why) when a
// folder does not exist; the command then ends with kExitFailure.
bool applyCommonOptions(const CommonOptions& options);

// `path` as a command reads it: absolute, the folders leading to it resolved as the
// kernel resolves them (resolveFolderLinks); with a --root, an absolute path names the
// place inside the root ("/Users/a" is ROOT/Users/a), while a relative one stays
// relative to the working folder.
std::string resolveUnderRoot(const std::string& path, const std::string& root);

// The exclusion list for the paths given to --exclude: each path as resolveUnderRoot
// reads it and, when that differs, as typed (made absolute), so that an excluded item
// is left out whichever of its names a scan meets. With a --root, an absolute path
// that already lies inside the root (as --json prints paths) is also left out as given.
std::vector<platform::URL> exclusionURLs(const std::vector<std::string>& paths, const std::string& root);

// An option that takes one value per occurrence and may be repeated
// ("--exclude a --exclude b"), so it never swallows the operands after it.
CLI::Option* addRepeatableOption(CLI::App* command, const std::string& name, std::vector<std::string>& values,
                                 const std::string& description, const std::string& placeholder);

// An option taking a whole number of at least `minimum` (placeholder N); anything else
// is a usage error said in plain words ("a whole number of 1 or more, not 0").
CLI::Option* addCountOption(CLI::App* command, const std::string& name, int& value, int minimum,
                            const std::string& description);
// An option taking a number of seconds, at least `minimum` (placeholder SECONDS).
CLI::Option* addSecondsOption(CLI::App* command, const std::string& name, double& value, double minimum,
                              const std::string& description);

// How a command's help ends: its examples, one per line ("tidewell size ~/Downloads").
void addExamples(CLI::App* command, const std::vector<std::string>& examples);

// Exit codes: 0 success, 1 failure (including output that could not be written and
// parts that could not be read), 2 usage errors only (unknown commands or options,
// values of the wrong form).
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Invocation {
  int exitCode = kExitOK;
  std::vector<std::string> arguments;  // the command line as given, program name first
};

using CommandSetup = std::function<void(CLI::App& app, Invocation& invocation)>;

class CommandRegistry {
 public:
  static void add(std::string name, CommandSetup setup);
  static const std::vector<std::pair<std::string, CommandSetup>>& all();
  static bool contains(const std::string& name);
};

struct CommandRegistrar {
  CommandRegistrar(std::string name, CommandSetup setup) { CommandRegistry::add(std::move(name), std::move(setup)); }
};

#define TW_CLI_CONCAT_(a, b) a##b
#define TW_CLI_CONCAT(a, b) TW_CLI_CONCAT_(a, b)
// TW_CLI_COMMAND("large", [](CLI::App& app, Invocation& inv) { ... });
// The name is the command word: main() tells an unknown word from a known one by it.
#define TW_CLI_COMMAND(name, setup) \
  static ::tw::cli::CommandRegistrar TW_CLI_CONCAT(twCliRegistrar_, __LINE__)(name, setup)

}  // namespace tw::cli
