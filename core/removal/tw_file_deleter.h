// Removes a list of paths with the rights of the calling user (deleted, moved to the
// Trash or shredded), then launches a list of shell scripts. Paths are consumed from
// the end of the list; each top-level path gets exactly one report. All work and all
// delegate calls run on the deleter's own serial queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace tw {

class TWFileDeleterDelegate {
 public:
  virtual ~TWFileDeleterDelegate() = default;
  // About to remove this path or an entry inside it; at most one report per 30 ms.
  virtual void fileDeleterCurrent(const std::string& path) = 0;
  // A top-level path is finished: error 0 on success, else the errno of the failure.
  virtual void fileDeleterDeleted(const std::string& path, int error) = 0;
  // One script has been launched.
  virtual void scriptDeleted() = 0;
  // The job is over (all done, or stopped); sent once.
  virtual void fileDeleterCompleted() = 0;
};

class TWFileDeleter : public std::enable_shared_from_this<TWFileDeleter> {
 public:
  static std::shared_ptr<TWFileDeleter> make(std::vector<std::string> paths, std::vector<std::string> scripts);
  virtual ~TWFileDeleter() = default;

  std::weak_ptr<TWFileDeleterDelegate> delegate;
  // Set before start(). With both set, moving to the Trash wins.
  bool isShredder = false;
  bool isMoveToTrash = false;

  void start();  // from idle or paused
  // Stop returns once the step under way (one unlink, one chunk of a file being
  // shredded, one move to the Trash) has ended: nothing is removed after it returns,
  // and a file stopped mid-overwrite stays. Pause does not wait.
  void pause();  // the work returns at its next checkpoint, without completing
  void stop();   // completion is reported once the current work returns

  // Minimum time between two current-path reports.
  static constexpr double kCurrentPathInterval = 0.03;

  // Use make(); public for make_shared and test doubles.
  TWFileDeleter(std::vector<std::string> paths, std::vector<std::string> scripts);

 protected:
  enum DeleteResult { deleted = 0, failed = 1, interrupted = 2 };
  // Removes one top-level path; `*error` gets the errno of a failure.
  virtual DeleteResult deleteAt(const std::string& path, int* error);
  // Reports `path` unless a report went out less than 30 ms ago.
  void updateCurrentPath(const std::string& path);
  bool isRunning() const { return _state.load() == kRunning; }

 private:
  static constexpr int kIdle = 0, kRunning = 1, kStopping = 2, kCompleted = 3;
  void deleteFiles();
  void completed();

  std::vector<std::string> _paths;  // consumed from the end; touched on the queue only
  std::vector<std::string> _scripts;
  platform::QueuePtr _dispatchQueue;
  std::atomic<int> _state{kIdle};
  std::mutex _stepLock;  // held by the queue around each removing step
  std::optional<platform::TimePoint> _time;  // of the last current-path report
};

// Runs `launchPath` with `arguments` followed by `path` and waits: true when it
// exited with status 0. A missing path or a tool that cannot be launched gives false.
bool executeShredderJobWith(const std::string& launchPath, const std::vector<std::string>& arguments,
                            const std::string& path);
// Clears the lock flags (immutable, append-only) of `path` and everything inside it.
bool UnlockFolder(const std::string& path);
// Overwrites every regular file of `path` (a file or a tree) three times with random
// bytes and removes it all. A file with other hard links is unlinked only.
bool ShredFile(const std::string& path);
// Removes `path` (a file or a whole tree), clearing lock flags on the way.
bool DeleteFolder(const std::string& path);

}  // namespace tw
