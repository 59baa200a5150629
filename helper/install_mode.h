// The tool's own installation and removal, run as root (directly or through pkexec).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw::helper {

// Copies this executable into the installed place, records `clientUid` and the
// `clientPrograms` it may connect with, registers the service (on the live system)
// and starts it, then waits until it accepts connections. Every folder it writes
// in, and every client program, must be root's and writable by nobody else.
int installTool(uid_t clientUid, const std::vector<std::string>& clientPrograms);
// Stops the service and removes the installed tool, its records, its socket and
// (on the live system) its service unit.
int uninstallTool();

}  // namespace tw::helper
