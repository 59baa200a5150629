// tidewell ui: the scan on a local web page, where a person looks before anything
// goes, then cleans what they selected and may put back what went to the Trash.
// The page's server is a program of its own (cli/ui/program), installed beside the
// privileged helper: it alone links the HTTP library, so the other commands start
// without it. This command hands it the whole command line, in this process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/support/command.h"
#include "cli/support/output.h"
#include "cli/support/table.h"
#include "cli/support/ui_command.h"
#include "platform/process.h"
#include "tw_install_dirs.h"

namespace tw::cli {
namespace {

// The server program: beside this one (a build tree), in the libexec folder beside
// ours, then in the install's libexec folder (where the package puts it).
std::string uiServerPath() {
  const std::string exe = platform::currentExecutablePath();
  const std::string dir = exe.substr(0, exe.rfind('/'));
  const std::string name = kUiServerProgram;
  const std::string candidates[] = {
      dir + "/" + name,
      dir + "/../libexec/tidewell/" + name,
      std::string(TW_INSTALL_LIBEXECDIR) + "/tidewell/" + name,
  };
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return candidates[2];
}

// Replaces this process with the server program, given the same command line, so
// signals, standard streams and the exit status are the server's own. Returns only
// when it cannot be started.
int runUiServer(const UiOptions&, const Invocation& invocation) {
  const std::string program = uiServerPath();
  std::vector<std::string> arguments = invocation.arguments;
  if (arguments.empty()) arguments.push_back("tidewell");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  printError("ui", "cannot start the page's server " + printableText(program) + ": " + std::strerror(errno));
  return kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("ui", [](CLI::App& app, Invocation& invocation) { addUiCommand(app, invocation, runUiServer); });

}  // namespace tw::cli
