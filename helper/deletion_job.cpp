/*
 * Runs one deletion on its own serial queue, steered by an atomic state: idle, running, stopping,
 * completed, with pause taking running back to idle. deleteFiles is the only worker; it removes
 * paths from the back of the list, then walks the scripts by index, checking the state between
 * steps and returning when no longer running, so start can queue it again to resume. stop queues
 * completed() behind any running deleteFiles, and completed() notifies the delegate and wakes
 * waitUntilCompleted once. Counts are kept in _summary under _mutex so other threads can read
 * them.
 */
#include "helper/deletion_job.h"

#include "core/helper/helper_protocol.h"
#include "helper/log.h"
#include "helper/root_remover.h"
#include "helper/script_runner.h"

namespace tw::helper {

namespace {
// Current-path reports closer together than this are dropped.
constexpr auto kReportInterval = std::chrono::milliseconds(30);
}  // namespace

DeletionJob::DeletionJob(std::vector<std::string> paths, std::vector<std::string> scripts, bool shredder,
                         std::shared_ptr<TWHelperDelegate> delegate, RootCommands allowedScripts)
    : _paths(std::move(paths)),
      _scripts(std::move(scripts)),
      _allowedScripts(std::move(allowedScripts)),
      _shredder(shredder),
      _delegate(std::move(delegate)),
      _queue(platform::DispatchQueue::makeSerial("helper.deletion")) {
  _summary.paths = _paths.size();
  _summary.scripts = _scripts.size();
}

void DeletionJob::start() {
  int expected = kIdle;
  // Only an idle job starts, so a second start while running queues no second worker.
  if (!_state.compare_exchange_strong(expected, kRunning)) return;
  _queue->async([self = shared_from_this()] { self->deleteFiles(); });
}

void DeletionJob::pause() {
  int expected = kRunning;
  _state.compare_exchange_strong(expected, kIdle);
}

void DeletionJob::stop() {
  int state = _state.load();
  // Retries until the state is stopping or later; the value seen before the swap decides whether
  // this call queues completion.
  while (state < kStopping && !_state.compare_exchange_weak(state, kStopping)) {
  }
  if (state < kStopping) _queue->async([self = shared_from_this()] { self->completed(); });
}

void DeletionJob::waitUntilCompleted() {
  std::unique_lock lock(_mutex);
  _completedCv.wait(lock, [this] { return _state.load() == kCompleted; });
}

DeletionJob::Summary DeletionJob::summary() const {
  std::lock_guard lock(_mutex);
  return _summary;
}

void DeletionJob::completed() {
  // The exchange turns a second call into a no-op, so stop's queued call and the end of
  // deleteFiles cannot both report.
  if (_state.exchange(kCompleted) == kCompleted) return;
  _delegate->helperDeletionCompleted();
  std::lock_guard lock(_mutex);
  _completedCv.notify_all();
}

void DeletionJob::reportCurrent(const std::string& path) {
  auto now = std::chrono::steady_clock::now();
  // The first report always goes out; after one at 0 ms, a path at 20 ms is dropped and one at 40
  // ms is sent.
  if (_lastReport != platform::TimePoint{} && now - _lastReport <= kReportInterval) return;
  _lastReport = now;
  _delegate->helperDeletingAt(path);
}

void DeletionJob::deleteFiles() {
  RemoveOptions options;
  options.shred = _shredder;
  options.shouldStop = [this] { return _state.load() != kRunning; };
  options.onEntry = [this](const std::string& path) { reportCurrent(path); };

  while (!_paths.empty() && _state.load() == kRunning) {
    const std::string path = _paths.back();
    int error = 0;
    RemoveResult result = removePath(path, options, &error);
    if (result == RemoveResult::interrupted) return;  // the path stays for a resume
    if (result == RemoveResult::failed) log("could not remove a path: error {}", error);
    {
      std::lock_guard lock(_mutex);
      ++(result == RemoveResult::done ? _summary.removed : _summary.failed);
    }
    _delegate->helperDeletedAt(path, result == RemoveResult::done);
    _paths.pop_back();
  }
  // Scripts are consumed as they are launched: a resume goes on with the next one.
  while (_nextScript < _scripts.size()) {
    if (_state.load() != kRunning) return;
    // Advanced before launching, so a pause followed by start never launches this script again.
    std::size_t number = _nextScript++;
    if (!_allowedScripts.count(_scripts[number])) {
      log("refused script {}: not a root command of the installed uninstall catalogue", number + 1);
      std::lock_guard lock(_mutex);
      ++_summary.scriptsRefused;
      continue;
    }
    std::string error;
    if (!launchScript(_scripts[number], static_cast<unsigned>(number + 1), &error)) {
      log("could not launch script {}: {}", number + 1, error);
    } else {
      log("launched script {}", number + 1);
    }
    {
      std::lock_guard lock(_mutex);
      ++_summary.scriptsLaunched;
    }
    _delegate->helperLaunchedScript();
  }
  // After a pause or stop, completion is left to stop's queued call or to a later start.
  if (_state.load() != kRunning) return;
  completed();
}

}  // namespace tw::helper
