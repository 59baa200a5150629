// tidewell helper: the privileged helper tool: whether it is installed, current and
// running; installing it (as root, or through pkexec); removing it.
#include <unistd.h>


#include "cli/support/command.h"
#include "cli/support/helper_status.h"
#include "cli/support/home_folder.h"
#include "cli/support/json_output.h"
#include "cli/support/output.h"
#include "cli/support/removal_session.h"
#include "cli/support/table.h"
#include "core/helper/helper_connection.h"
#include "core/helper/helper_installer.h"
#include "core/helper/helper_protocol.h"
#include "core/helper/helper_tool_info.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// One object serves status, install and uninstall, since each subcommand binds its options into
// it.
struct HelperOptions {
  CommonOptions common;
  std::string tool;   // --tool: the helper tool to install instead of the shipped one
  bool yes = false;   // --yes: remove without asking
};

// Runs first in every subcommand. With --tool, the shipped-tool path is replaced by the tool's
// absolute path before any version is read or any install starts.
bool setUp(const HelperOptions& options) {
  if (!applyCommonOptions(options.common)) return false;
  if (!options.tool.empty()) helpertool::setShippedToolPath(absolutePath(options.tool));
  return true;
}

int runStatus(const HelperOptions& options) {
  if (!setUp(options)) return kExitFailure;
  // Versions come from the info embedded in each binary. A missing version shows as null in JSON
  // and as "no" or "not found" in text.
  std::string installed = HelperTool::installedPath();
  std::string shipped = helpertool::shippedToolPath();
  auto installedVersion = helpertool::embeddedInfoString(installed, HelperTool::kVersionKey);
  auto shippedVersion = helpertool::embeddedInfoString(shipped, HelperTool::kVersionKey);
  bool needsInstall = HelperConnection::isNeedInstallHelper();
  const HelperRunning running = helperRunning();
  if (options.common.json) {
    Json status = Json::object();
    status["label"] = HelperTool::kLabel;
    setPathFields(status, installed, "installedPath");
    status["installedVersion"] = installedVersion ? Json(*installedVersion) : Json();
    setPathFields(status, shipped, "shippedPath");
    status["shippedVersion"] = shippedVersion ? Json(*shippedVersion) : Json();
    status["needsInstall"] = needsInstall;
    // true, false, or null when this user cannot tell.
    status["running"] = running.state == HelperRunning::State::unknown
                            ? Json()
                            : Json(running.state != HelperRunning::State::notRunning);
    // True only in the answering state. "running" above is true for any known state other than
    // notRunning.
    status["answering"] = running.state == HelperRunning::State::answering;
    setPathFields(status, HelperTool::socketPath(), "socket");
    if (!printJSON(status)) return kExitFailure;
  } else {
    bool written = true;
    auto line = [&written](const std::string& name, const std::string& value) {
      // Names are padded to 14 characters and then get one more space. "needs install" (13
      // characters) therefore ends up with two spaces before its value, and longer names get just
      // the one.
      std::string text = name + std::string(name.size() < 14 ? 14 - name.size() : 0, ' ') + " " + printableText(value);
      // After a failed write, later lines are skipped and written stays false.
      written = written && writeLine(text);
    };
    line("installed", installedVersion ? *installedVersion + " at " + installed : "no (" + installed + ")");
    line("shipped", shippedVersion ? *shippedVersion + " at " + shipped : "not found (" + shipped + ")");
    line("needs install", needsInstall ? "yes" : "no");
    line("running", running.text);
    if (!written) return kExitFailure;
  }
  return kExitOK;
}

int runInstall(const HelperOptions& options) {
  if (!setUp(options)) return kExitFailure;
  // An ordinary user installs through polkit's pkexec: without it, say what to do.
  const std::string pkexec = platform::SystemPrograms::path("pkexec");
  // Root installs directly. Anyone else needs an executable pkexec, or the command stops here with
  // instructions and never calls the installer.
  if (::geteuid() != 0 && ::access(pkexec.c_str(), X_OK) != 0) {
    printError("helper install", "installing the helper needs root: run `sudo tidewell helper install`, or install "
                                 "pkexec (apt install pkexec) to be asked for a password");
    return kExitFailure;
  }
  // The installer prints its own messages; the error below only points back to them.
  bool ok = HelperConnection::installPrivilegedHelperTool();
  bool written = true;
  if (options.common.json) {
    // JSON carries only the installed flag. The failure message still goes to standard error.
    written = printJSON({{"installed", ok}});
  } else if (ok) {
    written = writeLine("helper installed at " + printableText(HelperTool::installedPath()) + " and running");
  }
  if (!ok) printError("helper install", "installation failed (see the messages above)");
  return ok && written ? kExitOK : kExitFailure;
}

int runUninstall(const HelperOptions& options) {
  if (!setUp(options)) return kExitFailure;
  // --yes skips the question. Declining is a failure exit and nothing is touched.
  if (!options.yes && !confirm("Stop and remove the privileged helper tool?")) {
    printError("helper uninstall", "not removed (confirm, or pass --yes)");
    return kExitFailure;
  }
  auto outcome = helperinstaller::uninstall();
  bool ok = outcome.status == helperinstaller::Outcome::Status::ok;
  bool written = true;
  if (options.common.json) {
    // The error key is always present, holding whatever outcome.error contains, even on success.
    written = printJSON({{"removed", ok}, {"error", outcome.error}});
  } else if (ok) {
    written = writeLine("helper removed");
  }
  if (!ok) printError("helper uninstall", "removal failed: " + printableText(outcome.error));
  return ok && written ? kExitOK : kExitFailure;
}

}  // namespace

// require_subcommand(1) makes exactly one of the three subcommands run, so the shared options are
// read by one callback only.
TW_CLI_COMMAND("helper", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<HelperOptions>();
  auto* command = app.add_subcommand("helper", "The privileged helper tool");
  command->require_subcommand(1);

  auto* status = command->add_subcommand("status", "Show whether the helper is installed, current and running");
  auto* install = command->add_subcommand("install", "Install (or update) the helper and start it");
  auto* uninstall = command->add_subcommand("uninstall", "Stop the helper and remove it");
  // Each subcommand gets the same common options and --tool, and all of them write into the one
  // options object.
  for (auto* sub : {status, install, uninstall}) {
    addCommonOptions(sub, options->common);
    sub->add_option("--tool", options->tool, "The helper tool to install (default: the one shipped with tidewell)")
        ->type_name("FILE");
  }
  // --yes exists on uninstall only; install and status never ask.
  uninstall->add_flag("--yes,-y", options->yes, "Do not ask for confirmation");
  addExamples(command, {"tidewell helper status", "sudo tidewell helper install"});
  addExamples(status, {"tidewell helper status --json"});
  addExamples(install, {"sudo tidewell helper install"});
  addExamples(uninstall, {"sudo tidewell helper uninstall --yes"});

  status->callback([options, &invocation] { invocation.exitCode = runStatus(*options); });
  install->callback([options, &invocation] { invocation.exitCode = runInstall(*options); });
  uninstall->callback([options, &invocation] { invocation.exitCode = runUninstall(*options); });
});

}  // namespace tw::cli
