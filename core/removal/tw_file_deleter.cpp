/*
 * Runs a deletion job on its own serial queue: start() turns idle into running and queues
 * deleteFiles(). That call removes paths from the end of the list through deleteAt(), reports each
 * one, then launches the scripts and reports completion. pause() and stop() only change the atomic
 * state that the loop and the removal's shouldContinue read. stop() also queues completed() and
 * takes the step lock, so it returns only after the step under way. The free functions run the
 * same removal synchronously.
 */
#include "core/removal/tw_file_deleter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/removal/trash_item_removal.h"
#include "core/removal/tree_removal.h"
#include "platform/locations.h"
#include "platform/no_follow_path.h"
#include "platform/process.h"
#include "platform/trash.h"

namespace tw {
namespace {

// Removes one path: an item of a Trash of the user's through its checked Trash (its
// record with it), any other path from its parent reached without following links.
removal::RemovalResult removeOne(const std::string& path, const removal::RemovalOptions& options, int* error) {
  // removeTrashItem gives no value when the path is not an item of a Trash of the user's; only
  // then does the removal from the root run.
  if (auto result = removal::removeTrashItem(path, options, error)) return *result;
  return removal::removePath(path, options, error);
}

}  // namespace

std::shared_ptr<TWFileDeleter> TWFileDeleter::make(std::vector<std::string> paths, std::vector<std::string> scripts) {
  return std::make_shared<TWFileDeleter>(std::move(paths), std::move(scripts));
}

TWFileDeleter::TWFileDeleter(std::vector<std::string> paths, std::vector<std::string> scripts)
    : _paths(std::move(paths)),
      _scripts(std::move(scripts)),
      _dispatchQueue(platform::DispatchQueue::makeSerial("-[TWFileDeleter initWithPaths:withScripts:]")) {}

void TWFileDeleter::start() {
  int expected = kIdle;
  // Only idle becomes running, so start() while running, or after a stop, queues nothing; a paused
  // job is idle again and restarts.
  if (!_state.compare_exchange_strong(expected, kRunning)) return;
  auto self = shared_from_this();
  _dispatchQueue->async([self] { self->deleteFiles(); });
}

void TWFileDeleter::pause() {
  int expected = kRunning;
  _state.compare_exchange_strong(expected, kIdle);
}

void TWFileDeleter::stop() {
  int current = _state.load();
  // Idle or running is moved to stopping. A weak exchange that fails, spuriously or because the
  // state changed, reloads current and retries. From stopping or completed nothing happens.
  while (current < kStopping) {
    if (_state.compare_exchange_weak(current, kStopping)) {
      auto self = shared_from_this();
      _dispatchQueue->async([self] { self->completed(); });
      std::lock_guard wait(_stepLock);  // the step under way ends; no other begins
      return;
    }
  }
}

void TWFileDeleter::completed() {
  // The exchange keeps the report single: a second call finds completed and sends nothing.
  if (_state.exchange(kCompleted) == kCompleted) return;
  if (auto d = delegate.lock()) d->fileDeleterCompleted();
}

void TWFileDeleter::deleteFiles() {
  while (!_paths.empty() && isRunning()) {
    const std::string path = _paths.back();
    int error = 0;
    DeleteResult result = deleteAt(path, &error);
    // An interrupted path stays at the back of the list unreported, so a later start() begins
    // again with it.
    if (result == interrupted) return;
    // A failure without an errno is reported as EIO, so the delegate never gets 0 for a path that
    // was not deleted.
    if (auto d = delegate.lock()) d->fileDeleterDeleted(path, result == deleted ? 0 : (error ? error : EIO));
    _paths.pop_back();
  }
  if (!_paths.empty()) return;  // paused or stopped between paths
  for (const auto& script : _scripts) {
    if (!isRunning()) return;
    // Launched and not waited for; its outcome is not observed.
    std::string why;
    if (!platform::spawnDetached(platform::SystemPrograms::path("sh"), {"-c", script}, std::nullopt, &why)) {
      std::fprintf(stderr, "Error launching task: %s\n", why.c_str());
    }
    if (auto d = delegate.lock()) d->scriptDeleted();
  }
  if (!isRunning()) return;
  completed();
}

TWFileDeleter::DeleteResult TWFileDeleter::deleteAt(const std::string& path, int* error) {
  updateCurrentPath(path);
  if (!removal::refusalReason(path).empty()) {
    *error = EINVAL;
    return failed;
  }
  if (isMoveToTrash) {
    std::lock_guard step(_stepLock);
    if (!isRunning()) return interrupted;
    // A folder on the way that became a link is refused here too. The move itself
    // goes by path (the Trash service takes no descriptor), so only that instant is
    // left, and what it could misplace lands in the Trash, to be restored.
    std::string name;
    // Opening the parent only tests the way there. A failure other than ELOOP, such as a missing
    // parent, is left for moveToTrash to report.
    const int parent = platform::openParentNoFollow(path, name);
    if (parent < 0 && errno == ELOOP) {
      *error = ELOOP;
      return failed;
    }
    if (parent >= 0) ::close(parent);
    int err = platform::moveToTrash(path);
    *error = err;
    return err == 0 ? deleted : failed;
  }
  removal::RemovalOptions options;
  options.shred = isShredder;
  // This reads the same state that stop() and pause() write. The removal holds stepLock around
  // each step together with a last check, which is what stop() waits on.
  options.shouldContinue = [this] { return isRunning(); };
  options.stepLock = &_stepLock;
  options.onEntry = [this](const std::string& entry) { updateCurrentPath(entry); };
  switch (removeOne(path, options, error)) {
    case removal::RemovalResult::done: return deleted;
    case removal::RemovalResult::failed: return failed;
    case removal::RemovalResult::interrupted: return interrupted;
  }
  return failed;
}

void TWFileDeleter::updateCurrentPath(const std::string& path) {
  auto now = platform::Scheduler::current().now();
  // Within 0.03 s of the last report a path is dropped, not delayed: reports at 0, 0.02 and 0.05 s
  // send only the first and the third.
  if (_time && now - *_time <= platform::seconds(kCurrentPathInterval)) return;
  _time = now;
  if (auto d = delegate.lock()) d->fileDeleterCurrent(path);
}

bool executeShredderJobWith(const std::string& launchPath, const std::vector<std::string>& arguments,
                            const std::string& path) {
  if (path.empty()) return false;
  std::vector<std::string> args = arguments;
  args.push_back(path);
  platform::ProcessOptions options;
  options.captureOutput = false;
  auto result = platform::runProcess(launchPath, args, options);
  if (!result.launched) {
    std::fprintf(stderr, "Error launching task: %s\n", result.error.c_str());
    return false;
  }
  return result.exitStatus == 0;
}

bool UnlockFolder(const std::string& path) { return removal::unlockTree(path); }

bool ShredFile(const std::string& path) {
  removal::RemovalOptions options;
  options.shred = true;
  options.bundlesWhole = false;
  int error = 0;
  return removeOne(path, options, &error) == removal::RemovalResult::done;
}

bool DeleteFolder(const std::string& path) {
  removal::RemovalOptions options;
  options.bundlesWhole = false;
  int error = 0;
  return removeOne(path, options, &error) == removal::RemovalResult::done;
}

}  // namespace tw
