// Which program is at the other end of a connection. The kernel's credentials of a
// Unix socket name the peer's user and process; the process is pinned through a
// pidfd (the socket's own when the kernel offers one, else one opened at once and
// checked against the process's start time), so a process id reused after the
// client exited cannot pass for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tw::helper {

struct ProgramCheck {
  bool allowed = false;
  std::string executable;  // the peer's executable as the kernel names it
  std::string reason;      // why it was refused
};

// Whether the peer of the connected socket `fd` (process `pid` by its credentials)
// runs one of `programs`. Each listed program counts only when it is a regular file
// owned by root that nobody else may write, and, when `checkFolders`, every folder
// above it is root's too. `acceptedAt` is when the connection was accepted
// (CLOCK_BOOTTIME): a process started later is not the peer.
ProgramCheck checkPeerProgram(int fd, pid_t pid, const std::vector<std::string>& programs, bool checkFolders,
                              std::chrono::nanoseconds acceptedAt);

// CLOCK_BOOTTIME now.
std::chrono::nanoseconds bootTimeNow();

}  // namespace tw::helper
