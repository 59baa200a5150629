// tidewell maint: maintenance done by the privileged helper: flush the DNS cache,
// rebuild the system's file index.
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/json_output.h"
#include "cli/support/output.h"
#include "core/maintenance/maintenance.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

struct MaintOptions {
  CommonOptions common;
};

int runTask(const MaintOptions& options, void (*task)(std::function<void(bool)>), const char* what) {
  if (!applyCommonOptions(options.common)) return kExitFailure;
  std::atomic<bool> done{false}, ok{false};
  task([&](bool success) {
    ok = success;
    done = true;
  });
  while (!done.load()) platform::MainQueue::runUntil([&] { return done.load(); }, platform::seconds(1));
  bool written = true;
  if (options.common.json) {
    written = printJSON({{"task", what}, {"ok", ok.load()}});
  } else if (ok) {
    written = writeLine(std::string(what) + ": done");
  }
  if (!ok) {
    printError("maint", std::string(what) + " failed (is the helper installed? try: tidewell helper status)");
  }
  return ok && written ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("maint", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<MaintOptions>();
  auto* command = app.add_subcommand("maint", "Maintenance done through the privileged helper");
  command->require_subcommand(1);
  addExamples(command, {"tidewell maint dns"});
  auto* dns = command->add_subcommand("dns", "Flush the DNS cache");
  addCommonOptions(dns, options->common);
  addExamples(dns, {"tidewell maint dns"});
  dns->callback([options, &invocation] { invocation.exitCode = runTask(*options, &clearDNSCache, "dns"); });
  auto* reindex = command->add_subcommand("reindex", "Rebuild the system's file index");
  addCommonOptions(reindex, options->common);
  addExamples(reindex, {"tidewell maint reindex"});
  reindex->callback([options, &invocation] { invocation.exitCode = runTask(*options, &reindexSpotlight, "reindex"); });
});

}  // namespace tw::cli
