// One deletion requested by a client: paths removed as root, then scripts launched
// with "/bin/sh" "-c", reported to the client's delegate. Only scripts that are root
// commands of the installed uninstall catalogue are launched; any other text is
// refused, logged and not reported as launched. Paths are taken from the end of the
// list; pause, resume and stop act at the next checkpoint (between entries, between
// paths, between scripts; never inside a file being shredded). Each script is
// launched once, however often the job is paused and resumed. Completion is reported
// exactly once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/helper/helper_protocol.h"
#include "helper/root_commands.h"
#include "platform/dispatch.h"

namespace tw::helper {

class DeletionJob : public std::enable_shared_from_this<DeletionJob> {
 public:
  // `allowedScripts`: the texts that may be launched.
  DeletionJob(std::vector<std::string> paths, std::vector<std::string> scripts, bool shredder,
              std::shared_ptr<TWHelperDelegate> delegate, RootCommands allowedScripts = {});

  void start();   // from idle or paused
  void pause();
  void stop();    // reports completion once the current step returns
  bool isCompleted() const { return _state.load() == kCompleted; }
  // Blocks until completion has been reported (after stop(), at most one file later).
  void waitUntilCompleted();

  // What was done so far: paths finished (removed or failed), scripts launched and refused.
  struct Summary {
    std::size_t paths = 0, removed = 0, failed = 0, scripts = 0, scriptsLaunched = 0, scriptsRefused = 0;
  };
  Summary summary() const;

 private:
  static constexpr int kIdle = 0, kRunning = 1, kStopping = 2, kCompleted = 3;
  void deleteFiles();
  void completed();
  void reportCurrent(const std::string& path);

  std::vector<std::string> _paths;    // consumed from the end; touched on _queue only
  std::vector<std::string> _scripts;
  RootCommands _allowedScripts;
  std::size_t _nextScript = 0;        // scripts before it have been launched; on _queue only
  bool _shredder;
  std::shared_ptr<TWHelperDelegate> _delegate;
  platform::QueuePtr _queue;
  std::atomic<int> _state{kIdle};
  platform::TimePoint _lastReport{};
  mutable std::mutex _mutex;  // guards the counts and wakes waitUntilCompleted
  std::condition_variable _completedCv;
  Summary _summary;
};

}  // namespace tw::helper
