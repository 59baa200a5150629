/*
 * Carries the library's side of the helper connection over a socket descriptor. connectTo checks
 * the peer's credentials before wrapping the descriptor. send numbers each call that expects a
 * reply and records its handler under that id. A detached reader thread, started by resume,
 * decodes frames, passes replies to their recorded handlers and callbacks to the exported object.
 * When reading ends for any reason, the channel invalidates itself; because _invalid is exchanged,
 * that teardown and the invalidation handler run at most once.
 */
#include "core/helper/helper_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "core/helper/helper_socket.h"
#include "platform/locations.h"

namespace tw {

std::shared_ptr<HelperChannel> HelperChannel::connectTo(const std::string& path) {
  int fd = helpersocket::connectTo(path);
  if (fd < 0) return nullptr;
  // Nothing goes to a socket root does not listen at (under a prepared test root,
  // a helper of our own user is accepted too).
  auto server = helpersocket::peerCredentials(fd);
  // A peer running as root is always accepted. A peer running under our own effective uid is
  // accepted only when the location root is not the live one.
  bool trusted = server && (server->uid == 0 || (!platform::Locations::isLiveRoot() && server->uid == geteuid()));
  if (!trusted) {
    std::fprintf(stderr, "helper connection: %s is not served by root, not connecting\n", path.c_str());
    close(fd);
    // errno is set after close, so close cannot overwrite it.
    errno = EPERM;
    return nullptr;
  }
  return std::shared_ptr<HelperChannel>(new HelperChannel(fd));
}

HelperChannel::~HelperChannel() {
  if (_fd >= 0) close(_fd);
}

void HelperChannel::setExportedObject(std::shared_ptr<TWHelperDelegate> object) {
  std::lock_guard lock(_mutex);
  _exported = std::move(object);
}

void HelperChannel::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(_mutex);
  _invalidationHandler = std::move(handler);
}

void HelperChannel::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(_mutex);
  _interruptionHandler = std::move(handler);
}

std::shared_ptr<TWHelperProtocol> HelperChannel::remoteObjectProxy(std::function<void()> errorHandler) {
  // The proxy holds the channel weakly; once the channel is freed, its sends return false.
  std::weak_ptr<HelperChannel> weakSelf = weak_from_this();
  return wire::makeHelperProxy(
      [weakSelf](wire::Message message, wire::ReplyHandler handler) {
        auto self = weakSelf.lock();
        return self && self->send(std::move(message), std::move(handler));
      },
      std::move(errorHandler));
}

bool HelperChannel::send(wire::Message message, wire::ReplyHandler handler) {
  if (_invalid.load()) return false;
  if (handler) {
    std::lock_guard lock(_mutex);
    // Ids are assigned only to messages expecting a reply; the handler is recorded before the
    // frame is written, so a fast reply still finds it.
    message.id = _nextId++;
    _pending.emplace(message.id, std::move(handler));
  }
  std::string frame = wire::encode(message);
  // A separate lock keeps whole frames from different threads from interleaving, without blocking
  // reply bookkeeping under _mutex.
  std::lock_guard lock(_sendMutex);
  return helpersocket::writeAll(_fd, frame.data(), frame.size());
}

void HelperChannel::resume() {
  // Only the first call starts a reader thread.
  if (_resumed.exchange(true)) return;
  // The reader keeps the channel alive until the connection ends.
  std::thread([self = shared_from_this()] { self->readLoop(); }).detach();
}

void HelperChannel::invalidate() {
  if (_invalid.exchange(true)) return;
  // Shutting the socket down makes a reader blocked in a read return, so readLoop can finish.
  shutdown(_fd, SHUT_RDWR);  // wakes the reader
  std::function<void()> handler;
  {
    std::lock_guard lock(_mutex);
    _pending.clear();
    // The handler is moved out and run after the lock is released, so it may call back into the
    // channel without deadlocking.
    handler = std::move(_invalidationHandler);
    _invalidationHandler = nullptr;
    _interruptionHandler = nullptr;
    _exported.reset();
  }
  if (handler) handler();
}

void HelperChannel::readLoop() {
  auto end = helpersocket::readFrames(
      _fd, [this] { return !_invalid.load(); },
      [this](wire::Message& message) {
        if (_invalid.load()) return false;
        handle(message);
        return true;
      });
  if (end == helpersocket::ReadEnd::malformed) {
    std::fprintf(stderr, "helper connection: malformed frame from the helper, closing\n");
  }
  // The peer is gone (or spoke nonsense). With replies outstanding this is an
  // interruption; either way the connection ends here.
  std::function<void()> interruption;
  {
    std::lock_guard lock(_mutex);
    // The interruption handler is copied only while replies are still outstanding. It runs only if
    // nobody invalidated the channel in the meantime.
    if (!_pending.empty()) interruption = _interruptionHandler;
  }
  if (interruption && !_invalid.load()) interruption();
  // This also runs the invalidation handler, if it is still set.
  invalidate();
}

void HelperChannel::handle(const wire::Message& message) {
  if (message.kind == wire::Kind::reply) {
    wire::ReplyHandler handler;
    {
      std::lock_guard lock(_mutex);
      auto it = _pending.find(message.id);
      // A reply whose handler was dropped by invalidate, or that was never sent, is ignored.
      if (it == _pending.end()) return;  // a reply nobody waits for any more
      handler = std::move(it->second);
      _pending.erase(it);
    }
    if (handler) handler(message);
  } else if (message.kind == wire::Kind::callback) {
    std::shared_ptr<TWHelperDelegate> exported;
    {
      std::lock_guard lock(_mutex);
      // The object is copied under the lock and called outside it, so a callback that touches the
      // channel cannot deadlock.
      exported = _exported;
    }
    if (exported) wire::dispatchCallback(message, *exported);
  } else {
    // The helper never calls us: treat it as a protocol error.
    std::fprintf(stderr, "helper connection: unexpected call from the helper, closing\n");
    invalidate();
  }
}

}  // namespace tw
