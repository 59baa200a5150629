/*
 * Manages a connection to the helper tool. All of its data is kept in a shared State that the
 * channel's handlers, the exported object and the time-out reach only through weak pointers, so
 * they do nothing once the HelperConnection is gone. connect installs the tool when needed, opens
 * a channel and wires its handlers. It then stores the channel with the attempt's generation
 * number and arms a time-out that the liveness test's reply cancels. Invalidation reports hop to
 * the main queue and are dropped unless the stored connection still comes from the same attempt.
 * close and the time-out clear the invalidation handler before invalidating, so they do not also
 * trigger that report.
 */
#include "core/helper/helper_connection.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "core/foundation/analytics.h"
#include "core/helper/helper_channel.h"
#include "core/helper/helper_installer.h"
#include "core/helper/helper_tool_info.h"
#include "platform/dispatch.h"

namespace tw {

struct HelperConnection::State {
  mutable std::mutex mutex;
  std::shared_ptr<HelperChannel> connection;
  std::shared_ptr<TWHelperProtocol> helper;
  std::shared_ptr<platform::WorkItem> timeoutHandler;
  std::weak_ptr<TWHelperDelegate> delegate;
  std::function<void()> errorHandler;
  // This is incremented on every attempt, including attempts that fail, so a stale channel's
  // handler can tell that it no longer matches.
  std::uint64_t generation = 0;            // counts connect attempts
  std::uint64_t connectionGeneration = 0;  // the attempt `connection` came from

  // Forgets the connection and the pending time-out; delegate and errorHandler stay.
  // Called with `mutex` held.
  void reset() {
    connection.reset();
    helper.reset();
    // Cancelling makes a time-out that is already queued do nothing when it comes up.
    if (timeoutHandler) timeoutHandler->cancel();
    timeoutHandler.reset();
  }
};

namespace {

using State = HelperConnection::State;

// The object the helper calls back: forwards to the connection's delegate while both live.
class ExportedObject final : public TWHelperDelegate {
 public:
  explicit ExportedObject(std::weak_ptr<State> connection) : _connection(std::move(connection)) {}
  void helperDeletedAt(const std::string& path, bool success) override {
    if (auto d = target()) d->helperDeletedAt(path, success);
  }
  void helperLaunchedScript() override {
    if (auto d = target()) d->helperLaunchedScript();
  }
  void helperDeletingAt(const std::string& path) override {
    if (auto d = target()) d->helperDeletingAt(path);
  }
  void helperDeletionCompleted() override {
    if (auto d = target()) d->helperDeletionCompleted();
  }

 private:
  std::shared_ptr<TWHelperDelegate> target() const {
    auto state = _connection.lock();
    if (!state) return nullptr;
    std::lock_guard lock(state->mutex);
    // The delegate is locked into a strong pointer while holding the mutex; the forwarding call
    // then runs after the lock is released.
    return state->delegate.lock();
  }
  std::weak_ptr<State> _connection;
};

bool fileExists(const std::string& path) {
  struct stat st {};
  // Any kind of entry counts; stat follows links.
  return stat(path.c_str(), &st) == 0;
}

void reportConnectionLost(const char* info) {
  analytics()->report(AnalyticsEvent::helperConnectionLost, {{"info", info}});
}

}  // namespace

HelperConnection::HelperConnection() : _state(std::make_shared<State>()) {}

HelperConnection::~HelperConnection() { close(); }

bool HelperConnection::isNeedInstallHelper() {
  std::string installed = HelperTool::installedPath();
  // An install is needed when the installed tool is missing or either version string cannot be
  // read. It is also needed when the shipped version compares greater than the installed one.
  if (!fileExists(installed)) return true;
  auto shipped = helpertool::embeddedInfoString(helpertool::shippedToolPath(), HelperTool::kVersionKey);
  if (!shipped) return true;
  auto current = helpertool::embeddedInfoString(installed, HelperTool::kVersionKey);
  if (!current) return true;
  return helpertool::compareVersions(*shipped, *current) > 0;
}

bool HelperConnection::installPrivilegedHelperTool() {
  auto outcome = helperinstaller::install();
  if (outcome.status == helperinstaller::Outcome::Status::authorizationFailed) {
    // authorizationStatus carries pkexec's exit status, for example 126, or 127 when pkexec could
    // not be launched.
    std::fprintf(stderr, "[SMJBS]: Authorization failed with status code %d\n", outcome.authorizationStatus);
    return false;
  }
  if (outcome.status == helperinstaller::Outcome::Status::ok) {
    analytics()->report(AnalyticsEvent::helperInstalled, {{"status", "ok"}});
    return true;
  }
  analytics()->report(AnalyticsEvent::helperInstalled,
                      {{"status", "failed"}, {"error", "Bless failed: " + outcome.error}});
  return false;
}

bool HelperConnection::connect(bool required) {
  std::uint64_t generation;
  {
    std::lock_guard lock(_state->mutex);
    // This is checked early to skip the slow install and connect steps. It is checked again before
    // storing, because the lock is released in between.
    if (_state->connection) return false;
    generation = ++_state->generation;
  }
  if (isNeedInstallHelper()) {
    if (!required || !installPrivilegedHelperTool()) return false;
  }
  auto channel = HelperChannel::connectTo(HelperTool::socketPath());
  // A second install run also starts the tool, so the connection is retried once.
  if (!channel && required) {
    // Installed but not running (nothing starts it on demand): start it, then retry.
    if (installPrivilegedHelperTool()) channel = HelperChannel::connectTo(HelperTool::socketPath());
  }
  if (!channel) return false;

  std::weak_ptr<State> weakState = _state;
  std::weak_ptr<HelperChannel> weakChannel = channel;

  channel->setExportedObject(std::make_shared<ExportedObject>(weakState));
  // A failed send through the proxy invalidates the channel, which in turn reaches errorHandler
  // through the invalidation handler.
  auto helper = channel->remoteObjectProxy([weakChannel] {
    if (auto c = weakChannel.lock()) c->invalidate();
  });
  channel->setInvalidationHandler([weakState, generation] {
    reportConnectionLost("helper exit or crashed");
    // The hop to the main queue makes errorHandler run there. It also serialises the generation
    // check with close and with the time-out.
    platform::DispatchQueue::main()->async([weakState, generation] {
      auto state = weakState.lock();
      if (!state) return;
      std::function<void()> handler;
      {
        std::lock_guard lock(state->mutex);
        // A connection already closed or replaced reports nothing.
        if (!state->connection || state->connectionGeneration != generation) return;
        state->reset();
        handler = state->errorHandler;
      }
      if (handler) handler();
    });
  });
  // An interruption only invalidates; the invalidation handler does the reporting.
  channel->setInterruptionHandler([weakChannel] {
    if (auto c = weakChannel.lock()) c->invalidate();
  });

  // The time-out runs on the main queue. It tears down whatever connection is current and calls
  // errorHandler itself.
  auto timeout = std::make_shared<platform::WorkItem>([weakState] {
    reportConnectionLost("helper not responding");
    auto state = weakState.lock();
    if (!state) return;
    std::function<void()> handler;
    std::shared_ptr<HelperChannel> connection;
    {
      std::lock_guard lock(state->mutex);
      connection = state->connection;
      state->reset();
      handler = state->errorHandler;
    }
    if (connection) {
      connection->setInvalidationHandler(nullptr);  // no second error report
      connection->invalidate();
    }
    if (handler) handler();
  });

  {
    std::lock_guard lock(_state->mutex);
    // A channel that lost the race is never resumed; it is dropped here with its descriptor.
    if (_state->connection) return false;  // another thread connected meanwhile
    _state->connection = channel;
    _state->connectionGeneration = generation;
    _state->helper = helper;
    _state->timeoutHandler = timeout;
  }
  channel->resume();
  // The time-out is armed only after the channel is stored, so a time-out that fires finds this
  // connection to tear down.
  platform::DispatchQueue::main()->asyncAfter(platform::seconds(kLivenessTimeout), timeout);
  std::weak_ptr<platform::WorkItem> weakTimeout = timeout;
  // The reply to the liveness test cancels the time-out. The weak pointer keeps a late reply from
  // holding the work item alive.
  helper->test([weakTimeout] {
    if (auto item = weakTimeout.lock()) item->cancel();
  });
  return true;
}

void HelperConnection::close() {
  std::shared_ptr<HelperChannel> connection;
  {
    std::lock_guard lock(_state->mutex);
    connection = _state->connection;
    _state->reset();
  }
  if (connection) {
    // Clearing the handler first keeps the invalidation from reaching errorHandler.
    connection->setInvalidationHandler(nullptr);
    connection->invalidate();
  }
}

std::shared_ptr<TWHelperProtocol> HelperConnection::helper() const {
  std::lock_guard lock(_state->mutex);
  return _state->helper;
}

std::shared_ptr<TWHelperDelegate> HelperConnection::delegate() const {
  std::lock_guard lock(_state->mutex);
  return _state->delegate.lock();
}

void HelperConnection::setDelegate(std::weak_ptr<TWHelperDelegate> delegate) {
  std::lock_guard lock(_state->mutex);
  _state->delegate = std::move(delegate);
}

std::function<void()> HelperConnection::errorHandler() const {
  std::lock_guard lock(_state->mutex);
  return _state->errorHandler;
}

void HelperConnection::setErrorHandler(std::function<void()> handler) {
  std::lock_guard lock(_state->mutex);
  _state->errorHandler = std::move(handler);
}

}  // namespace tw
