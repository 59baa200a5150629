// The `ui` command's options, defined once for the two programs that read them:
// `tidewell`, whose `ui` hands the command line to the page's server program, and
// that program, which runs it. Only the server program links the HTTP library, so
// no other command pays for it at start-up.
#pragma once

#include <functional>
#include <string>

#include "cli/support/command.h"
#include "cli/support/full_scan.h"

namespace tw::cli {

struct UiOptions {
  FullScanSettings settings;
  int port = 0;           // 0: one the system picks
  bool noBrowser = false;
};

// The file name of the server program, installed beside the privileged helper.
inline constexpr const char* kUiServerProgram = "tidewell-ui";

// Adds `ui` with its options to `app`; once parsed, `run` gives the exit code.
void addUiCommand(CLI::App& app, Invocation& invocation,
                  std::function<int(const UiOptions&, const Invocation&)> run);

}  // namespace tw::cli
