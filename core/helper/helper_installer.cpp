/*
 * Installs or removes the helper tool by running the tool itself with a mode argument, going
 * through pkexec when this process is not root. The process result is turned into an Outcome. Only
 * a launch that exits with status 0 sets the ok status; every other path returns with an error
 * text or an authorization status.
 */
#include "core/helper/helper_installer.h"

#include <unistd.h>

#include <vector>

#include "core/helper/helper_protocol.h"
#include "core/helper/helper_tool_info.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw::helperinstaller {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// pkexec's statuses for a dismissed or refused authorization.
bool isAuthorizationStatus(int status) { return status == 126 || status == 127; }

Outcome runTool(const std::string& tool, std::vector<std::string> args) {
  Outcome outcome;
  platform::ProcessOptions options;
  options.captureErrors = true;
  platform::ProcessResult result;
  bool elevated = geteuid() != 0;
  // When not root, the tool path becomes pkexec's first argument, so pkexec runs the tool with the
  // remaining arguments.
  if (elevated) {
    args.insert(args.begin(), tool);
    result = platform::runProcess(platform::SystemPrograms::path("pkexec"), args, options);
    // Failing to launch pkexec at all is reported as an authorization failure with status 127.
    if (!result.launched) {
      outcome.status = Outcome::Status::authorizationFailed;
      outcome.authorizationStatus = 127;
      outcome.error = result.error;
      return outcome;
    }
    // These exit statuses come from pkexec itself, so the tool's own output is not examined.
    if (isAuthorizationStatus(result.exitStatus)) {
      outcome.status = Outcome::Status::authorizationFailed;
      outcome.authorizationStatus = result.exitStatus;
      outcome.error = trimmed(result.output);
      return outcome;
    }
  } else {
    result = platform::runProcess(tool, args, options);
    if (!result.launched) {
      outcome.error = result.error;
      return outcome;
    }
  }
  if (result.exitStatus != 0) {
    outcome.error = trimmed(result.output);
    // With no output, an exit status of 3 gives "the helper tool exited with status 3".
    if (outcome.error.empty()) outcome.error = "the helper tool exited with status " + std::to_string(result.exitStatus);
    return outcome;
  }
  outcome.status = Outcome::Status::ok;
  return outcome;
}

}  // namespace

Outcome install() {
  std::string tool = helpertool::shippedToolPath();
  // A missing or non-executable tool fails before any authorization prompt.
  if (access(tool.c_str(), X_OK) != 0) {
    Outcome outcome;
    outcome.error = "no helper tool to install at " + tool;
    return outcome;
  }
  // getuid gives the real user, which stays the invoking user even when the effective uid differs.
  std::vector<std::string> args = {kInstallMode, "--root", platform::Locations::root(), "--client-uid",
                                   std::to_string(getuid())};
  // The helper serves this user only through the program asking now.
  std::string client = platform::currentExecutablePath();
  if (!client.empty()) {
    args.push_back("--client-program");
    args.push_back(client);
  }
  return runTool(tool, args);
}

Outcome uninstall() {
  // The installed tool removes itself; without one, the shipped tool cleans up.
  std::string tool = HelperTool::installedPath();
  // The shipped tool is used only when the installed one is missing or not executable.
  if (access(tool.c_str(), X_OK) != 0) tool = helpertool::shippedToolPath();
  if (access(tool.c_str(), X_OK) != 0) {
    Outcome outcome;
    outcome.error = "no helper tool found";
    return outcome;
  }
  return runTool(tool, {kUninstallMode, "--root", platform::Locations::root()});
}

}  // namespace tw::helperinstaller
