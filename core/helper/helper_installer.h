// Installing, starting and removing the helper tool. The shipped tool does the
// privileged work itself ("install" and "uninstall" modes), run directly when we are
// root and through polkit's pkexec otherwise.
#pragma once

#include <string>

namespace tw::helperinstaller {

struct Outcome {
  enum class Status { ok, authorizationFailed, failed };
  Status status = Status::failed;
  int authorizationStatus = 0;  // pkexec's exit status when authorization failed
  std::string error;            // what went wrong otherwise
};

// Copies the shipped tool into place, records the calling user as a client, and
// starts it; returns once it accepts connections.
Outcome install();
// Stops a running helper and removes the installed tool and its records.
Outcome uninstall();

// Arguments of the tool's modes.
inline constexpr const char* kInstallMode = "install";
inline constexpr const char* kUninstallMode = "uninstall";
inline constexpr const char* kServeMode = "serve";

}  // namespace tw::helperinstaller
