// The helper's service loop: a Unix-domain socket, reachable only by root and the
// users recorded at installation, with each peer checked by its kernel credentials.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw::helper {

struct ServerOptions {
  std::string socketPath;
  std::string pidFilePath;
  std::string authorizedClientsPath;
};

// Serves until SIGTERM or SIGINT; returns the process's exit status.
int runServer(const ServerOptions& options);

// The user ids recorded in `path`. The record counts only when root owns it and
// nobody else may write it; otherwise (or when missing) it is empty.
std::vector<uid_t> readAuthorizedClients(const std::string& path);

}  // namespace tw::helper
