// tidewell maint: maintenance done by the privileged helper: flush the DNS cache,
// rebuild the system's file index.
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "core/maintenance/maintenance.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

struct MaintOptions {
  CommonOptions common;
};

int runTask(const MaintOptions& options, void (*task)(std::function<void(bool)>), const char* what) {
  if (!applyCommonOptions(options.common)) return kExitUsage;
  std::atomic<bool> done{false}, ok{false};
  task([&](bool success) {
    ok = success;
    done = true;
  });
  while (!done.load()) platform::MainQueue::runUntil([&] { return done.load(); }, platform::seconds(1));
  if (options.common.json) {
    std::printf("%s\n", nlohmann::json({{"task", what}, {"ok", ok.load()}}).dump().c_str());
  } else if (ok) {
    std::printf("%s: done\n", what);
  } else {
    std::fprintf(stderr, "tidewell maint: %s failed (is the helper installed? try: tidewell helper status)\n", what);
  }
  return ok ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("maint", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<MaintOptions>();
  auto* command = app.add_subcommand("maint", "Maintenance done through the privileged helper");
  command->require_subcommand(1);
  auto* dns = command->add_subcommand("dns", "Flush the DNS cache");
  addCommonOptions(dns, options->common);
  dns->callback([options, &invocation] { invocation.exitCode = runTask(*options, &clearDNSCache, "dns"); });
  auto* reindex = command->add_subcommand("reindex", "Rebuild the system's file index");
  addCommonOptions(reindex, options->common);
  reindex->callback([options, &invocation] { invocation.exitCode = runTask(*options, &reindexSpotlight, "reindex"); });
});

}  // namespace tw::cli
