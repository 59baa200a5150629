#include "helper/helper_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/helper/helper_socket.h"
#include "core/helper/helper_wire.h"
#include "helper/helper_service.h"
#include "helper/log.h"

namespace tw::helper {
namespace {

constexpr int kMaxSessions = 64;
std::atomic<int> gSessions{0};
int gSignalPipe[2] = {-1, -1};

void onTerminate(int) {
  char byte = 1;
  ssize_t ignored = write(gSignalPipe[1], &byte, 1);
  (void)ignored;
}

// One connected client.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(int fd) : _fd(fd) {}

  void start() {
    std::weak_ptr<Session> weakSelf = weak_from_this();
    auto delegate = wire::makeDelegateProxy([weakSelf](wire::Message m) {
      auto self = weakSelf.lock();
      return self && self->send(m);
    });
    _service = std::make_shared<HelperService>(delegate);
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  }

 private:
  bool send(const wire::Message& message) {
    std::string frame = wire::encode(message);
    std::lock_guard lock(_sendMutex);
    if (_closed) return false;
    return helpersocket::writeAll(_fd, frame.data(), frame.size());
  }

  void run() {
    std::weak_ptr<Session> weakSelf = weak_from_this();
    auto sendReply = [weakSelf](wire::Message reply) {
      if (auto self = weakSelf.lock()) self->send(reply);
    };
    // A frame that is malformed or not a well-formed call closes this connection only.
    auto end = helpersocket::readFrames(
        _fd, [] { return true; },
        [&](const wire::Message& message) { return wire::dispatchCall(message, *_service, sendReply); });
    if (end != helpersocket::ReadEnd::closed) log("closing a connection: malformed frame");
    _service->sessionEnded();
    {
      std::lock_guard lock(_sendMutex);
      _closed = true;
      close(_fd);
    }
    gSessions.fetch_sub(1);
  }

  int _fd;
  std::mutex _sendMutex;
  bool _closed = false;
  std::shared_ptr<HelperService> _service;
};

bool isAuthorized(uid_t uid, const std::string& clientsPath) {
  if (uid == 0) return true;
  auto clients = readAuthorizedClients(clientsPath);
  return std::find(clients.begin(), clients.end(), uid) != clients.end();
}

void acceptOne(int listenFd, const ServerOptions& options) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto peer = helpersocket::peerCredentials(fd);
  if (!peer) {
    log("refused a connection: peer credentials unavailable");
    close(fd);
    return;
  }
  if (!isAuthorized(peer->uid, options.authorizedClientsPath)) {
    log("refused a connection from uid {} (pid {}): not an authorised client", peer->uid, peer->pid);
    close(fd);
    return;
  }
  if (gSessions.fetch_add(1) >= kMaxSessions) {
    gSessions.fetch_sub(1);
    log("refused a connection from uid {}: too many sessions", peer->uid);
    close(fd);
    return;
  }
  std::make_shared<Session>(fd)->start();
}

bool makeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<uid_t> readAuthorizedClients(const std::string& path) {
  std::vector<uid_t> uids;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return uids;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0 ||
      st.st_size > (1 << 20)) {
    close(fd);
    log("ignoring the authorised-clients record: it must be a root-owned file nobody else can write");
    return uids;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos || line.size() > 10) continue;
    unsigned long value = std::stoul(line);
    if (value <= 0xFFFFFFFEul) uids.push_back(static_cast<uid_t>(value));
  }
  return uids;
}

int runServer(const ServerOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const std::string& socketPath = options.socketPath;
  std::string folder = socketPath.substr(0, socketPath.rfind('/'));
  if (!makeFolder(folder)) {
    log("cannot create the run folder {}", folder);
    return 1;
  }
  // A helper that answers on the socket already serves: leave it be.
  int probe = helpersocket::connectTo(socketPath);
  if (probe >= 0) {
    close(probe);
    log("another helper is already serving");
    return 3;
  }
  struct stat st {};
  if (lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      log("refusing to start: {} exists and is not a socket", socketPath);
      return 1;
    }
    unlink(socketPath.c_str());  // left behind by a helper that died
  }
  int listenFd = helpersocket::listenAt(socketPath);
  if (listenFd < 0) {
    log("cannot listen at {}: {}", socketPath, std::strerror(errno));
    return 1;
  }
  auto clients = readAuthorizedClients(options.authorizedClientsPath);
  if (!helpersocket::grantAccess(socketPath, clients)) {
    log("could not grant socket access to the authorised clients: {}", std::strerror(errno));
  }
  {
    std::ofstream pid(options.pidFilePath, std::ios::trunc);
    pid << getpid() << "\n";
  }
  log("serving");

  pollfd fds[2] = {{listenFd, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
  for (;;) {
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) acceptOne(listenFd, options);
  }
  close(listenFd);
  // Remove only what is still ours.
  if (lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(socketPath.c_str());
  unlink(options.pidFilePath.c_str());
  log("stopped");
  return 0;
}

}  // namespace tw::helper
