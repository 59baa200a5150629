// The helper's service loop: a Unix-domain socket, reachable only by root and the
// users recorded at installation, with each peer checked by its kernel credentials
// and, for users other than root, by the program it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw::helper {

struct ServerOptions {
  std::string socketPath;
  std::string pidFilePath;
  std::string authorizedClientsPath;
  std::string authorizedProgramsPath;
  // Whether the folders above each recorded client program must be root's too
  // (the live system; a prepared test root relaxes this).
  bool checkProgramFolders = true;
  // The uninstall catalogues whose root commands deletions may run, in order.
  std::vector<std::string> catalogues;
};

// Limits of the service. The worker queue is shared fairly between users: each may
// have kWorkerQueuePerUser requests waiting, whatever its number of sessions.
inline constexpr int kMaxSessions = 64;
inline constexpr int kMaxSessionsPerUser = 8;
inline constexpr int kWorkerThreads = 4;
inline constexpr int kWorkerQueueLimit = 256;
inline constexpr int kWorkerQueuePerUser = 32;
inline constexpr int kSendTimeoutSeconds = 5;

// Serves until SIGTERM or SIGINT; returns the process's exit status. On either
// signal a running deletion finishes its current file, reports completion to its
// client, and the helper logs what was done before it exits.
int runServer(const ServerOptions& options);

// The user ids recorded in `path`. The record counts only when root owns it and
// nobody else may write it; otherwise (or when missing) it is empty.
std::vector<uid_t> readAuthorizedClients(const std::string& path);
// The absolute program paths recorded in `path`, under the same rule.
std::vector<std::string> readAuthorizedPrograms(const std::string& path);

}  // namespace tw::helper
