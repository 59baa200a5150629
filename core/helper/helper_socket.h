// Unix-domain stream sockets for the helper's channel, with the peer's credentials.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/helper/helper_wire.h"

namespace tw::helpersocket {

// A connected socket to `path`, or -1 with errno set. Paths longer than a socket
// address holds are reached through their folder.
int connectTo(const std::string& path);
// A listening socket at `path` (which must not exist), mode 0600, or -1 with errno set.
int listenAt(const std::string& path, int backlog = 16);

struct PeerCredentials {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};
std::optional<PeerCredentials> peerCredentials(int fd);

// Writes all of `data`; false when the peer is gone. Never raises SIGPIPE.
bool writeAll(int fd, const char* data, std::size_t size);

// Lets the listed users (besides the owner) connect to the socket at `path`, through
// an access list; nobody else gets any access. False when the file system refused.
bool grantAccess(const std::string& path, const std::vector<uid_t>& uids);

// Why readFrames returned.
enum class ReadEnd { closed, malformed, stopped };

// Reads frames from `fd` and hands each message to `onMessage` (which may move its
// arguments out) until the peer closes the connection, a frame is malformed,
// `keepReading` turns false or `onMessage` returns false (stopped).
ReadEnd readFrames(int fd, const std::function<bool()>& keepReading,
                   const std::function<bool(wire::Message&)>& onMessage);

}  // namespace tw::helpersocket
