// tidewell maint: maintenance done by the privileged helper: flush the DNS cache,
// rebuild the system's file index.
#include <atomic>
#include <string_view>

#include "cli/support/command.h"
#include "cli/support/helper_status.h"
#include "cli/support/json_output.h"
#include "cli/support/output.h"
#include "core/helper/helper_connection.h"
#include "core/maintenance/maintenance.h"
#include "platform/dispatch.h"
#include "platform/dns_cache.h"

namespace tw::cli {
namespace {

// Runs one helper task, a DNS cache flush or a file index rebuild, through a function that takes a
// completion callback. It then pumps the main queue until that callback fires. On failure,
// failureReason probes the helper and the running DNS cache to say why. The result is printed as
// JSON or as text, and the error goes through printError. Both subcommands register their options
// into one shared options struct, and only the chosen subcommand runs.
struct MaintOptions {
  CommonOptions common;
};

// Why a task the helper was asked for failed, in the words a person can act on.
std::string failureReason(const char* what) {
  // The helper is checked first because the task-specific reasons below only make sense if the
  // helper ran.
  if (!helperAnswers()) return "the privileged helper does not answer (see: tidewell helper status)";
  if (std::string_view(what) == "dns") {
    auto cache = platform::runningDNSCache();
    if (!cache) {
      return "no caching DNS resolver runs on this system (neither systemd-resolved nor nscd): there is no DNS "
             "cache to flush";
    }
    return cache->service + " did not flush its cache (" + cache->program + " failed; the helper's log says why)";
  }
  // Any task other than "dns" gets the index message.
  return "the file index could not be rebuilt (updatedb failed; the helper's log says why)";
}

int runTask(const MaintOptions& options, void (*task)(std::function<void(bool)>), const char* what) {
  if (!applyCommonOptions(options.common)) return kExitFailure;
  // A command line never installs or starts the helper on its own.
  if (HelperConnection::isNeedInstallHelper()) {
    printError("", "the privileged helper is not installed (or is older than this tidewell); install it with "
                   "`sudo tidewell helper install`");
    return kExitFailure;
  }
  // The callback stores ok before done, so once done is seen as true, ok already holds the result.
  std::atomic<bool> done{false}, ok{false};
  task([&](bool success) {
    ok = success;
    done = true;
  });
  while (!done.load()) platform::MainQueue::runUntil([&] { return done.load(); }, platform::seconds(1));
  bool written = true;
  std::string reason;
  if (!ok) reason = failureReason(what);
  if (options.common.json) {
    Json out = {{"task", what}, {"ok", ok.load()}};
    if (!ok) out["error"] = reason;
    written = printJSON(out);
  } else if (ok) {
    // On failure nothing is written to standard output in text mode; the reason goes only through
    // printError below.
    written = writeLine(std::string(what) + ": done");
  }
  if (!ok) printError("", reason);
  return ok && written ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("maint", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<MaintOptions>();
  auto* command = app.add_subcommand("maint", "Maintenance done through the privileged helper");
  // A bare `tidewell maint` is rejected by the parser rather than reaching either callback.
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
