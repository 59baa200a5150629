// The library's end of a connection to the helper: calls out through a remote
// proxy, callbacks in to an exported object, and the two failure signals:
// invalidation (the connection is over) and interruption (the helper went away
// while calls were waiting for their replies). Replies, callbacks and both handlers
// run on the channel's own reader thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/helper/helper_protocol.h"
#include "core/helper/helper_wire.h"

namespace tw {

class HelperChannel : public std::enable_shared_from_this<HelperChannel> {
 public:
  // A channel connected to the socket at `path`, not yet resumed; nullptr (errno
  // set) when nothing accepts there.
  static std::shared_ptr<HelperChannel> connectTo(const std::string& path);
  ~HelperChannel();

  void setExportedObject(std::shared_ptr<TWHelperDelegate> object);
  void setInvalidationHandler(std::function<void()> handler);
  void setInterruptionHandler(std::function<void()> handler);
  // A proxy whose failed sends call `errorHandler`.
  std::shared_ptr<TWHelperProtocol> remoteObjectProxy(std::function<void()> errorHandler);

  // Starts reading. Calls may be sent before.
  void resume();
  // Ends the connection: pending replies are dropped, the invalidation handler (if
  // still set) runs once. Idempotent, callable from any thread.
  void invalidate();
  bool isValid() const { return !_invalid.load(); }

 private:
  explicit HelperChannel(int fd) : _fd(fd) {}
  bool send(wire::Message message, wire::ReplyHandler handler);
  void readLoop();
  void handle(const wire::Message& message);

  int _fd;
  std::atomic<bool> _invalid{false};
  std::atomic<bool> _resumed{false};
  std::mutex _sendMutex;
  std::mutex _mutex;  // guards the fields below
  std::uint64_t _nextId = 1;
  std::map<std::uint64_t, wire::ReplyHandler> _pending;
  std::shared_ptr<TWHelperDelegate> _exported;
  std::function<void()> _invalidationHandler;
  std::function<void()> _interruptionHandler;
};

}  // namespace tw
