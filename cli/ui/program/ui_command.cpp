// The page's server program: `tidewell ui` hands it its command line (see
// cli/commands/ui.cpp). It runs the scan behind a local web page where a person
// looks before anything goes: every category with its items, the applications,
// large files, duplicates (one copy kept), similar images with previews and the
// disk-usage treemap; then cleans what they selected, to the Trash unless they choose
// otherwise, and puts back what went to the Trash. The server listens on loopback
// only and answers only the page it served (see cli/ui/ui_server.h).
#include <csignal>
#include <cstdio>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/output.h"
#include "cli/support/ui_command.h"
#include "cli/ui/browser_page.h"
#include "cli/ui/ui_server.h"
#include "cli/ui/ui_session.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

volatile std::sig_atomic_t gEndRequested = 0;
ui::UiSession* gSession = nullptr;

void requestEnd(int) {
  gEndRequested = 1;
  if (gSession) gSession->endSoon();
  // A second Ctrl-C ends the process at once.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

int runUi(const UiOptions& options, const Invocation&) {
  if (!applyCommonOptionsAndHome(options.settings.common)) return kExitFailure;
  ui::UiSession session(options.settings);
  gSession = &session;
  std::string error;
  auto server = ui::UiServer::start(session, options.port, &error);
  if (!server) {
    printError("ui", error);
    return kExitFailure;
  }
  struct sigaction action {};
  action.sa_handler = requestEnd;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // The address is the first line, for people and for scripts that start us.
  if (!writeLine(server->address()) || !flushOutput()) {
    server->stop();
    return kExitFailure;
  }
  std::fprintf(stderr, "tidewell ui: open the address above in a browser; Ctrl-C ends (so does closing the page for "
                       "5 minutes)\n");
  // The browser gets the address through a private file, never on a command line.
  std::unique_ptr<ui::BrowserPage> browserPage;
  if (!options.noBrowser) {
    std::string why;
    browserPage = ui::BrowserPage::write(server->address(), &why);
    if (!browserPage || !browserPage->open(&why)) {
      std::fprintf(stderr, "tidewell ui: cannot open a browser (%s): open the address yourself\n", why.c_str());
    }
  }

  session.requestScan();
  while (!gEndRequested && !session.idleTooLong()) {
    platform::MainQueue::runUntil([&] { return gEndRequested || session.hasWork(); }, platform::seconds(0.2));
    if (!gEndRequested) session.runWork();
  }
  // Stops what still runs (a job notices at its next check), then the server.
  server->stop();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  gSession = nullptr;
  return kExitOK;
}

}  // namespace

TW_CLI_COMMAND("ui", [](CLI::App& app, Invocation& invocation) { addUiCommand(app, invocation, runUi); });

}  // namespace tw::cli
