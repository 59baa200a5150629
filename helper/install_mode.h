// The tool's own installation and removal, run as root (directly or through pkexec).
#pragma once

#include <sys/types.h>

namespace tw::helper {

// Copies this executable into the installed place, records `clientUid` as an
// authorised client, restarts the service and waits until it accepts connections.
int installTool(uid_t clientUid);
// Stops the service and removes the installed tool, its records and its socket.
int uninstallTool();

}  // namespace tw::helper
