// tidewell helper: the privileged helper tool: whether it is installed, current and
// running; installing it (as root, or through pkexec); removing it.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/table.h"
#include "core/helper/helper_connection.h"
#include "core/helper/helper_installer.h"
#include "core/helper/helper_protocol.h"
#include "core/helper/helper_tool_info.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

struct HelperOptions {
  CommonOptions common;
  std::string tool;   // --tool: the helper tool to install instead of the shipped one
  bool yes = false;   // --yes: remove without asking
};

bool setUp(const HelperOptions& options) {
  if (!applyCommonOptions(options.common)) return false;
  if (!options.tool.empty()) helpertool::setShippedToolPath(absolutePath(options.tool));
  return true;
}

// Whether the helper answers its liveness test within the usual time.
bool helperAnswers() {
  HelperConnection connection;
  std::atomic<bool> answered{false}, failed{false};
  connection.setErrorHandler([&] { failed = true; });
  if (!connection.connect(false)) return false;
  connection.helper()->test([&] {
    answered = true;
    platform::DispatchQueue::main()->async([] {});
  });
  while (!answered && !failed) {
    platform::MainQueue::runUntil([&] { return answered || failed; }, platform::seconds(0.5));
  }
  return answered;
}

int runStatus(const HelperOptions& options) {
  if (!setUp(options)) return kExitUsage;
  std::string installed = HelperTool::installedPath();
  std::string shipped = helpertool::shippedToolPath();
  auto installedVersion = helpertool::embeddedInfoString(installed, HelperTool::kVersionKey);
  auto shippedVersion = helpertool::embeddedInfoString(shipped, HelperTool::kVersionKey);
  bool needsInstall = HelperConnection::isNeedInstallHelper();
  bool running = helperAnswers();
  if (options.common.json) {
    nlohmann::json status = {{"label", HelperTool::kLabel},
                             {"installedPath", installed},
                             {"installedVersion", installedVersion ? nlohmann::json(*installedVersion) : nullptr},
                             {"shippedPath", shipped},
                             {"shippedVersion", shippedVersion ? nlohmann::json(*shippedVersion) : nullptr},
                             {"needsInstall", needsInstall},
                             {"running", running},
                             {"socket", HelperTool::socketPath()}};
    std::printf("%s\n", status.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    auto line = [](const char* name, const std::string& value) {
      std::printf("%-14s %s\n", name, printableText(value).c_str());
    };
    line("installed", installedVersion ? *installedVersion + " at " + installed : "no (" + installed + ")");
    line("shipped", shippedVersion ? *shippedVersion + " at " + shipped : "not found (" + shipped + ")");
    line("needs install", needsInstall ? "yes" : "no");
    line("running", running ? "yes, answering at " + HelperTool::socketPath() : "no");
  }
  return kExitOK;
}

int runInstall(const HelperOptions& options) {
  if (!setUp(options)) return kExitUsage;
  bool ok = HelperConnection::installPrivilegedHelperTool();
  if (options.common.json) {
    std::printf("%s\n", nlohmann::json({{"installed", ok}}).dump().c_str());
  } else if (ok) {
    std::printf("helper installed at %s and running\n", printableText(HelperTool::installedPath()).c_str());
  } else {
    std::fprintf(stderr, "tidewell helper: installation failed\n");
  }
  return ok ? kExitOK : kExitFailure;
}

bool confirmed(const char* question) {
  if (!isatty(STDIN_FILENO)) return false;
  std::fprintf(stderr, "%s [y/N] ", question);
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes";
}

int runUninstall(const HelperOptions& options) {
  if (!setUp(options)) return kExitUsage;
  if (!options.yes && !confirmed("Stop and remove the privileged helper tool?")) {
    std::fprintf(stderr, "tidewell helper: not removed (confirm, or pass --yes)\n");
    return kExitFailure;
  }
  auto outcome = helperinstaller::uninstall();
  bool ok = outcome.status == helperinstaller::Outcome::Status::ok;
  if (options.common.json) {
    std::printf("%s\n", nlohmann::json({{"removed", ok}, {"error", outcome.error}})
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            .c_str());
  } else if (ok) {
    std::printf("helper removed\n");
  } else {
    std::fprintf(stderr, "tidewell helper: removal failed: %s\n", printableText(outcome.error).c_str());
  }
  return ok ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("helper", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<HelperOptions>();
  auto* command = app.add_subcommand("helper", "The privileged helper tool");
  command->require_subcommand(1);

  auto* status = command->add_subcommand("status", "Show whether the helper is installed, current and running");
  auto* install = command->add_subcommand("install", "Install (or update) the helper and start it");
  auto* uninstall = command->add_subcommand("uninstall", "Stop the helper and remove it");
  for (auto* sub : {status, install, uninstall}) {
    addCommonOptions(sub, options->common);
    sub->add_option("--tool", options->tool, "The helper tool to install (default: the one shipped with tidewell)");
  }
  uninstall->add_flag("--yes,-y", options->yes, "Do not ask for confirmation");

  status->callback([options, &invocation] { invocation.exitCode = runStatus(*options); });
  install->callback([options, &invocation] { invocation.exitCode = runInstall(*options); });
  uninstall->callback([options, &invocation] { invocation.exitCode = runUninstall(*options); });
});

}  // namespace tw::cli
