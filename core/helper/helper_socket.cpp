/*
 * Wraps the Unix-domain socket calls of the helper channel. makeAddress builds the address that
 * connectTo and listenAt both use; peerCredentials and grantAccess decide who may talk; writeAll
 * and readFrames move encoded frames, with readFrames feeding a wire::FrameDecoder. connectTo and
 * listenAt report failure as -1, with errno kept from the call that failed.
 */
#include "core/helper/helper_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tw::helpersocket {
namespace {

// Fills `addr` for `path`. A path too long for sun_path is addressed as
// /proc/self/fd/N/name through an open descriptor of its folder (`dirFd`, closed by
// the caller).
bool makeAddress(const std::string& path, sockaddr_un& addr, int& dirFd) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  dirFd = -1;
  std::string target = path;
  if (target.size() >= sizeof addr.sun_path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    dirFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    // For example /long/folder/helper.socket with dirFd 7 becomes /proc/self/fd/7/helper.socket;
    // that link works only while dirFd stays open, so callers close it after connect or bind.
    target = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
    if (target.size() >= sizeof addr.sun_path) {
      close(dirFd);
      dirFd = -1;
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(addr.sun_path, target.c_str(), target.size());
  return true;
}

}  // namespace

int connectTo(const std::string& path) {
  sockaddr_un addr;
  int dirFd;
  if (!makeAddress(path, addr, dirFd)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      close(fd);
      fd = -1;
      errno = err;
    }
  }
  // dirFd is closed in every case, and errno is restored so the caller still sees why connect
  // failed.
  if (dirFd >= 0) {
    int err = errno;
    close(dirFd);
    errno = err;
  }
  return fd;
}

int listenAt(const std::string& path, int backlog) {
  sockaddr_un addr;
  int dirFd;
  if (!makeAddress(path, addr, dirFd)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    // Created owner-only: no moment exists in which others could connect.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    err = errno;
    // The umask is restored right after bind so other files this process creates are unaffected;
    // err is taken before this because later calls overwrite errno.
    umask(old);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, backlog) != 0) {
      // When bind succeeded, the failure came from chmod or listen, so that errno replaces bind's.
      if (rc == 0) err = errno;
      close(fd);
      fd = -1;
    }
  }
  if (dirFd >= 0) close(dirFd);
  if (fd < 0) errno = err;
  return fd;
}

std::optional<PeerCredentials> peerCredentials(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // SO_PEERCRED reports the peer's process, user and group as of connect; a short result counts as
  // failure.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; partial sends advance the
    // pointer and the loop goes on.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool grantAccess(const std::string& path, const std::vector<uid_t>& uids) {
  // The extended attribute form of a POSIX access list: a version word, then
  // (tag, permissions, id) entries sorted by tag and id.
  enum : std::uint16_t { userObj = 0x01, user = 0x02, groupObj = 0x04, mask = 0x10, other = 0x20 };
  std::vector<uid_t> sorted;
  for (uid_t u : uids) {
    if (u != 0) sorted.push_back(u);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Root and repeated ids are dropped first; with no one left, the file is not touched and the
  // call succeeds.
  if (sorted.empty()) return true;
  std::string acl;
  auto put32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  const std::uint32_t undefined = 0xFFFFFFFFu;
  put32(2);
  // The owner and each listed user get read and write (6); the mask of 6 lets those user entries
  // take effect, while the owning group and others get nothing.
  entry(userObj, 6, undefined);
  for (uid_t u : sorted) entry(user, 6, u);
  entry(groupObj, 0, undefined);
  entry(mask, 6, undefined);
  entry(other, 0, undefined);
  return setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

ReadEnd readFrames(int fd, const std::function<bool()>& keepReading,
                   const std::function<bool(wire::Message&)>& onMessage) {
  wire::FrameDecoder decoder;
  char buffer[65536];
  while (keepReading()) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero (peer closed) or any error other than EINTR ends the loop as closed.
    if (n <= 0) return ReadEnd::closed;
    decoder.feed(buffer, static_cast<std::size_t>(n));
    wire::Message message;
    // Every complete frame already buffered is handed on before reading again, so one read can
    // deliver several messages.
    for (;;) {
      auto status = decoder.next(message);
      if (status == wire::FrameDecoder::Status::needMore) break;
      if (status == wire::FrameDecoder::Status::malformed) return ReadEnd::malformed;
      if (!onMessage(message)) return ReadEnd::stopped;
    }
  }
  return ReadEnd::stopped;
}

}  // namespace tw::helpersocket
