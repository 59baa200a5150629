/*
 * Runs the root helper's listening loop: it sets up a self-pipe for SIGTERM and SIGINT, checks the
 * folders of the socket and records, removes a stale socket, listens, and then polls both the
 * listening socket and the pipe. Each accepted peer must pass credential, authorised-user, program
 * and session-count checks in acceptOne. It then gets a Session whose detached reader thread
 * decodes frames and dispatches them to its own HelperService. SessionRegistry is shared by the
 * loop and every session thread: it counts admissions, keeps weak references for shutdown, and
 * lets the loop wait until every reader has released its slot. On a signal the loop stops
 * accepting, finishes each live session's deletion, shuts the worker pool and waits for all
 * sessions before removing the socket and pid file.
 */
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
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/helper/helper_socket.h"
#include "core/helper/helper_wire.h"
#include "helper/helper_service.h"
#include "helper/log.h"
#include "helper/peer_check.h"
#include "helper/root_commands.h"
#include "helper/trusted_path.h"

namespace tw::helper {
namespace {

// Self-pipe: the signal handler writes into [1] and the poll loop watches [0], so the handler does
// nothing more than one write.
int gSignalPipe[2] = {-1, -1};

void onTerminate(int) {
  char byte = 1;
  // The pipe is non-blocking, so if it is full a byte is lost instead of the handler blocking; one
  // byte is enough to end the loop.
  ssize_t ignored = write(gSignalPipe[1], &byte, 1);
  (void)ignored;
}

class Session;

// The sessions alive, counted per user, so the loop can cap them and, on exit,
// finish each one's work.
class SessionRegistry {
 public:
  // Counts a new session before its thread starts. Root is limited only by kMaxSessions; other
  // users also by kMaxSessionsPerUser, e.g. a ninth concurrent session of one uid is refused.
  // Every true return must be matched by exactly one release.
  bool admit(uid_t uid) {
    std::lock_guard lock(_mutex);
    if (_total >= kMaxSessions) return false;
    if (uid != 0 && _perUser[uid] >= kMaxSessionsPerUser) return false;
    ++_total;
    ++_perUser[uid];
    return true;
  }
  // Expired entries are pruned on each add, so the list does not keep growing with sessions long
  // gone.
  void add(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(_mutex);
    std::erase_if(_sessions, [](const auto& w) { return w.expired(); });
    _sessions.push_back(session);
  }
  // Undoes admit; erasing a user's entry at zero keeps the map to users with sessions. The
  // notification wakes waitForNone, which returns once the total is zero.
  void release(uid_t uid) {
    std::lock_guard lock(_mutex);
    --_total;
    if (--_perUser[uid] == 0) _perUser.erase(uid);
    _cv.notify_all();
  }
  // Strong references keep these sessions alive while the loop calls finishForExit on them; a
  // session already destroyed is skipped.
  std::vector<std::shared_ptr<Session>> live() {
    std::lock_guard lock(_mutex);
    std::vector<std::shared_ptr<Session>> out;
    for (auto& w : _sessions) {
      if (auto s = w.lock()) out.push_back(s);
    }
    return out;
  }
  // Waits until every session thread has finished.
  void waitForNone() {
    std::unique_lock lock(_mutex);
    _cv.wait(lock, [this] { return _total == 0; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  int _total = 0;
  std::map<uid_t, int> _perUser;
  // Weak, so the registry never keeps a finished session alive; a session is owned by its reader
  // thread's capture.
  std::vector<std::weak_ptr<Session>> _sessions;
};

// One connected client.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(int fd, uid_t uid, SessionRegistry& registry) : _fd(fd), _uid(uid), _registry(registry) {}

  // Starts the session's reader; false (the caller closes the socket) when no
  // thread could be had.
  bool start(std::shared_ptr<WorkerPool> pool, std::vector<std::string> catalogues) {
    // The delegate holds the session only weakly: the session owns the service, which owns the
    // delegate, so a strong capture would form a cycle and the session would never be freed. Once
    // the session is gone, delegate sends report false.
    std::weak_ptr<Session> weakSelf = weak_from_this();
    auto delegate = wire::makeDelegateProxy([weakSelf](wire::Message m) {
      auto self = weakSelf.lock();
      return self && self->send(m);
    });
    _service = std::make_shared<HelperService>(delegate, std::move(pool), _uid,
                                               [catalogues] { return readRootCommands(catalogues); });
    try {
      // The detached thread's capture keeps the session alive until run returns; start must
      // therefore be called on a session already owned by a shared_ptr, as acceptOne does.
      std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The helper is terminating: finish the deletion, then end the connection.
  void finishForExit() {
    // Blocks until the deletion has stopped and reported; null when the session never started one.
    auto job = _service->finishForExit();
    if (job) {
      auto s = job->summary();
      log("terminating: a deletion for uid {} stopped after {} of {} paths ({} removed, {} failed) and {} of {} scripts",
          _uid, s.removed + s.failed, s.paths, s.removed, s.failed, s.scriptsLaunched, s.scripts);
    }
    // Shutdown rather than close: the reader thread still owns the descriptor and closes it itself
    // at the end of run.
    shutdown(_fd, SHUT_RDWR);  // wakes the reader
  }

 private:
  bool send(const wire::Message& message) {
    // Encoded before taking the lock, so only the write itself is serialised between replies and
    // delegate messages.
    std::string frame = wire::encode(message);
    std::lock_guard lock(_sendMutex);
    // _closed is set under this same mutex just before the descriptor is closed, so no write can
    // reach a descriptor number that has since been reused; _broken stops further writes after one
    // failure.
    if (_closed || _broken) return false;
    // The socket has a send time-out: a client that stops reading loses its
    // connection instead of holding this thread.
    if (helpersocket::writeAll(_fd, frame.data(), frame.size())) return true;
    _broken = true;
    log("dropping the connection of uid {}: it does not read its replies", _uid);
    // Shutting down wakes the reader's blocking read, so run ends and releases the session.
    shutdown(_fd, SHUT_RDWR);
    return false;
  }

  void run() {
    std::weak_ptr<Session> weakSelf = weak_from_this();
    // Replies hold only a weak reference too, so a reply that completes on a worker after the
    // session is gone is dropped.
    auto sendReply = [weakSelf](wire::Message reply) {
      if (auto self = weakSelf.lock()) self->send(reply);
    };
    // A frame that is malformed or not a well-formed call closes this connection only.
    auto end = helpersocket::readFrames(
        _fd, [] { return true; },
        [&](wire::Message& message) { return wire::dispatchCall(std::move(message), *_service, sendReply); });
    // Any end other than an orderly close by the peer is logged as a malformed frame.
    if (end != helpersocket::ReadEnd::closed) log("closing a connection: malformed frame");
    // The service is stopped before the descriptor is closed, so its running deletion and size
    // walks are told to stop.
    _service->sessionEnded();
    {
      std::lock_guard lock(_sendMutex);
      _closed = true;
      close(_fd);
    }
    // Released last, after the descriptor is closed, so waitForNone in runServer returns only once
    // no session can still write.
    _registry.release(_uid);
  }

  int _fd;
  uid_t _uid;
  SessionRegistry& _registry;
  std::mutex _sendMutex;
  bool _closed = false;
  bool _broken = false;
  std::shared_ptr<HelperService> _service;
};

// Root is always allowed; anyone else must be listed in the clients record, which is re-read on
// every connection.
bool isAuthorizedUser(uid_t uid, const std::string& clientsPath) {
  if (uid == 0) return true;
  auto clients = readAuthorizedClients(clientsPath);
  return std::find(clients.begin(), clients.end(), uid) != clients.end();
}

void acceptOne(int listenFd, const ServerOptions& options, SessionRegistry& registry,
               const std::shared_ptr<WorkerPool>& pool) {
  // SOCK_CLOEXEC keeps the client's socket out of any program the helper starts.
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Taken right after accept and handed to the program check together with the peer's pid.
  auto acceptedAt = bootTimeNow();
  auto peer = helpersocket::peerCredentials(fd);
  if (!peer) {
    log("refused a connection: peer credentials unavailable");
    close(fd);
    return;
  }
  if (!isAuthorizedUser(peer->uid, options.authorizedClientsPath)) {
    log("refused a connection from uid {} (pid {}): not an authorised client", peer->uid, peer->pid);
    close(fd);
    return;
  }
  // Root may do all this itself; any other user must come through a client program
  // recorded at installation.
  if (peer->uid != 0) {
    auto check = checkPeerProgram(fd, peer->pid, readAuthorizedPrograms(options.authorizedProgramsPath),
                                  options.checkProgramFolders, acceptedAt);
    if (!check.allowed) {
      log("refused a connection from uid {} (pid {}, {}): {}", peer->uid, peer->pid,
          check.executable.empty() ? "unknown program" : check.executable, check.reason);
      close(fd);
      return;
    }
  }
  // Admission comes after every identity check, so refused peers never take a slot.
  if (!registry.admit(peer->uid)) {
    log("refused a connection from uid {}: too many sessions", peer->uid);
    close(fd);
    return;
  }
  // This send time-out is what lets send give up on a client that stops reading.
  timeval timeout{kSendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  auto session = std::make_shared<Session>(fd, peer->uid, registry);
  if (!session->start(pool, options.catalogues)) {
    log("refused a connection from uid {}: no thread available", peer->uid);
    close(fd);
    // Undoes admit, since no reader thread will ever call release for this session.
    registry.release(peer->uid);
    return;
  }
  // Registered only after start succeeded, so live lists only sessions whose reader was started.
  registry.add(session);
}

// The create error is ignored: success is judged by whether a directory exists afterwards, so an
// existing folder counts too.
bool makeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

template <class T, class Parse>
std::vector<T> readRecord(const std::string& path, Parse parse) {
  std::vector<T> values;
  // O_NOFOLLOW refuses a symbolic link as the final path component.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return values;
  struct stat st {};
  // Rejected unless it is a regular file owned by uid 0, with neither group nor other write bits
  // (mode & 022), and at most 1 << 20 bytes; a rejection or failed open yields an empty list.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0 ||
      st.st_size > (1 << 20)) {
    close(fd);
    log("ignoring the record {}: it must be a root-owned file nobody else can write", path);
    return values;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines the parser rejects are skipped.
    if (auto value = parse(line)) values.push_back(*value);
  }
  return values;
}

}  // namespace

std::vector<uid_t> readAuthorizedClients(const std::string& path) {
  return readRecord<uid_t>(path, [](const std::string& line) -> std::optional<uid_t> {
    // Only decimal digits, at most 10 of them, so stoul cannot throw here; e.g. "1000" gives 1000,
    // while " 1000" and "-1" are skipped.
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos || line.size() > 10) {
      return std::nullopt;
    }
    unsigned long value = std::stoul(line);
    // Ten digits still allow up to 9999999999, so anything above 4294967294 is refused, e.g.
    // "4294967295".
    if (value > 0xFFFFFFFEul) return std::nullopt;
    return static_cast<uid_t>(value);
  });
}

std::vector<std::string> readAuthorizedPrograms(const std::string& path) {
  return readRecord<std::string>(path, [](const std::string& line) -> std::optional<std::string> {
    // Only absolute paths are kept; lines are not otherwise normalised.
    if (line.empty() || line.front() != '/') return std::nullopt;
    return line;
  });
}

int runServer(const ServerOptions& options) {
  // Ignoring SIGPIPE makes a write to a vanished peer fail with an error instead of ending the
  // helper.
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  // sa_flags stays zero, so no SA_RESTART: a signal interrupts poll with EINTR, which the loop
  // retries before seeing the pipe.
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const std::string& socketPath = options.socketPath;
  std::string folder = socketPath.substr(0, socketPath.rfind('/'));
  if (!makeFolder(folder)) {
    log("cannot create the run folder {}", folder);
    return 1;
  }
  // Nothing we listen at, read or write may sit in a folder another user controls.
  for (const std::string* path : {&options.socketPath, &options.pidFilePath, &options.authorizedClientsPath,
                                  &options.authorizedProgramsPath}) {
    std::string why;
    if (!hasRootControlledParents(*path, &why)) {
      log("refusing to start: {}", why);
      return 1;
    }
  }
  // A helper that answers on the socket already serves: leave it be.
  int probe = helpersocket::connectTo(socketPath);
  if (probe >= 0) {
    close(probe);
    log("another helper is already serving");
    // Exit status 3 tells "already serving" apart from failures, which return 1.
    return 3;
  }
  struct stat st {};
  // lstat judges a symbolic link at the socket path itself instead of following it.
  if (lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      log("refusing to start: {} exists and is not a socket", socketPath);
      return 1;
    }
    unlink(socketPath.c_str());  // left behind by a helper that died
  }
  unlink(options.pidFilePath.c_str());  // likewise; rewritten once we serve
  int listenFd = helpersocket::listenAt(socketPath);
  if (listenFd < 0) {
    log("cannot listen at {}: {}", socketPath, std::strerror(errno));
    return 1;
  }
  auto clients = readAuthorizedClients(options.authorizedClientsPath);
  // A failure here is only logged; the helper serves anyway.
  if (!helpersocket::grantAccess(socketPath, clients)) {
    log("could not grant socket access to the authorised clients: {}", std::strerror(errno));
  }
  {
    // Written last: its presence tells the installer every recorded user can connect.
    std::ofstream pid(options.pidFilePath, std::ios::trunc);
    pid << getpid() << "\n";
  }
  log("serving");

  auto pool = std::make_shared<WorkerPool>(kWorkerThreads, kWorkerQueueLimit, kWorkerQueuePerUser);
  SessionRegistry registry;
  // [0] is the listening socket, [1] the read end of the signal pipe.
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
  for (;;) {
    // A timeout of -1 waits without limit.
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the pipe, even an error, ends the loop before a pending connection is accepted.
    if (fds[1].revents) break;
    // acceptOne runs on this thread, so the record reads and program check of one peer delay the
    // next accept.
    if (fds[0].revents & POLLIN) acceptOne(listenFd, options, registry, pool);
  }
  log("terminating");
  close(listenFd);
  // Let every deletion finish its current file and report, then end the sessions.
  for (auto& session : registry.live()) session->finishForExit();
  pool->shutdown();
  // Returns once every reader has called release; readers end because finishForExit shut their
  // sockets down.
  registry.waitForNone();
  // Remove only what is still ours.
  if (lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(socketPath.c_str());
  unlink(options.pidFilePath.c_str());
  log("stopped");
  return 0;
}

}  // namespace tw::helper
