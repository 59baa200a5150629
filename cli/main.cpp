// tidewell: the command-line front end of the engine library.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/support/command.h"
#include "cli/support/output.h"
#include "cli/support/table.h"
#include "platform/dispatch.h"

namespace {

using namespace tw::cli;

// Ends the runtime before the exit-time destructors, so no background thread runs
// while they do. Should background work not end, the process leaves without them.
// Output whose reader went away ends the process as SIGPIPE ends coreutils: quietly.
int finish(int code) {
  if (!tw::platform::Runtime::shutdown()) {
    printError("", "background work did not end in time; exiting without cleanup");
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (outputPipeClosed()) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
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

// The first option of tidewell itself that it does not know, if any.
std::optional<std::string> unknownOwnOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return std::nullopt;
    if (arg == "--analytics-log") {
      ++i;
      continue;
    }
    if (arg.rfind("--analytics-log=", 0) == 0 || arg == "--help" || arg == "-h" || arg == "--version") continue;
    if (!arg.empty() && arg.front() == '-') return std::string(arg);
    return std::nullopt;  // the command word: the rest is the command's
  }
  return std::nullopt;
}

// The command being parsed, as the user names it ("apps files"), from the
// subcommands CLI11 has selected so far.
std::string parsedCommand(const CLI::App& app) {
  std::string name;
  for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    name += (name.empty() ? "" : " ") + at->get_name();
  }
  return name;
}

// A parse error in plain words: unknown options and arguments named as such.
std::string parseErrorText(const CLI::ParseError& e) {
  std::string text = e.what();
  if (text == "A subcommand is required") return "a command is required";
  // Extra arguments, however CLI11 names the error (a subcommand's carries its name).
  if (text.rfind("The following argument", 0) == 0) {
    const std::string extras = text.substr(text.find(": ") + 2);
    const bool option = !extras.empty() && extras.front() == '-';
    const bool several = text.find("arguments were") != std::string::npos;
    return std::string(option ? (several ? "unknown options: " : "unknown option: ")
                              : (several ? "unexpected arguments: " : "unexpected argument: ")) +
           printableText(extras);
  }
  return printableText(text);
}

}  // namespace

int main(int argc, char** argv) {
  tw::platform::MainQueue::adoptCurrentThread();

  CLI::App app{"", "tidewell"};
  if (auto word = commandWord(argc, argv); word && !CommandRegistry::contains(*word)) {
    printError("", "unknown command: " + printableText(*word) + " (see tidewell --help)");
    return finish(kExitUsage);
  }
  if (auto option = unknownOwnOption(argc, argv)) {
    printError("", "unknown option: " + printableText(*option) + " (see tidewell --help)");
    return finish(kExitUsage);
  }

  Invocation invocation;
  invocation.arguments.assign(argv, argv + argc);
  setUpCommandLine(app, invocation);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return finish(finishOutput(writeOut(app.help()) ? kExitOK : kExitFailure));
  } catch (const CLI::CallForAllHelp&) {
    return finish(finishOutput(writeOut(app.help("", CLI::AppFormatMode::All)) ? kExitOK : kExitFailure));
  } catch (const CLI::CallForVersion& e) {
    return finish(finishOutput(writeLine(e.what()) ? kExitOK : kExitFailure));
  } catch (const CLI::ParseError& e) {
    const std::string command = parsedCommand(app);
    printError(command, parseErrorText(e) + " (see tidewell " + (command.empty() ? "" : command + " ") + "--help)");
    return finish(finishOutput(kExitUsage));
  } catch (const std::exception& e) {
    printError(parsedCommand(app), printableText(e.what()));
    return finish(finishOutput(kExitFailure));
  }
  return finish(finishOutput(invocation.exitCode));
}
