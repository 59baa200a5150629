// Shared by the removal tests: a tree builder, a recording delegate for the file
// deleter, and a main-queue wait.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/removal/tw_file_deleter.h"
#include "platform/dispatch.h"

namespace tw::test {

// Uses lstat, so a link counts as present even when its target is missing, and the link itself is
// what is checked.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string, because the stream iterator then equals the
// default end iterator at once.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drives the main queue until `predicate` holds or `timeout` passes.
inline bool runMainUntil(const std::function<bool()>& predicate,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  // The queue is drained before each check, so work posted to the main queue runs and can make the
  // predicate true. The deadline is checked only after the predicate, so a last drain past the
  // deadline can still succeed.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    platform::MainQueue::drain();
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Records the file deleter's reports; calls arrive on the deleter's queue.
class RecordingFileDeleterDelegate final : public TWFileDeleterDelegate {
 public:
  // onCurrent runs while the mutex is held, so a hook that blocks also holds off every other
  // report and the counters' readers. A hook that calls another member of this class would lock
  // the same non-recursive mutex again on its own thread.
  void fileDeleterCurrent(const std::string& path) override {
    std::lock_guard lock(mutex);
    current.push_back(path);
    if (onCurrent) onCurrent(path);
  }
  void fileDeleterDeleted(const std::string& path, int error) override {
    std::lock_guard lock(mutex);
    deleted.emplace_back(path, error);
  }
  void scriptDeleted() override {
    std::lock_guard lock(mutex);
    ++scripts;
  }
  void fileDeleterCompleted() override {
    std::lock_guard lock(mutex);
    ++completions;
  }
  int completionCount() {
    std::lock_guard lock(mutex);
    return completions;
  }
  // Returns a copy made under the lock, so callers can read it while the deleter is still
  // reporting.
  std::vector<std::pair<std::string, int>> deletedSnapshot() {
    std::lock_guard lock(mutex);
    return deleted;
  }
  // Polls every 2 ms and only asks whether at least one completion arrived; a second one is seen
  // through completionCount().
  bool waitCompleted(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (completionCount() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::mutex mutex;
  std::vector<std::string> current;
  std::vector<std::pair<std::string, int>> deleted;
  int scripts = 0;
  int completions = 0;
  std::function<void(const std::string&)> onCurrent;  // called on the deleter's queue
};

// Runs a file deleter over `paths` to its end.
inline std::shared_ptr<RecordingFileDeleterDelegate> runFileDeleter(const std::vector<std::string>& paths,
                                                                    bool shred = false, bool trash = false,
                                                                    std::vector<std::string> scripts = {}) {
  // Returns after completion or after the 20-second timeout of waitCompleted, whichever comes
  // first, so callers reading the fields see what was recorded by then.
  auto delegate = std::make_shared<RecordingFileDeleterDelegate>();
  auto deleter = TWFileDeleter::make(paths, std::move(scripts));
  deleter->delegate = delegate;
  deleter->isShredder = shred;
  deleter->isMoveToTrash = trash;
  deleter->start();
  delegate->waitCompleted();
  return delegate;
}

}  // namespace tw::test
