// One deletion requested by a client: paths removed as root, then scripts launched
// with "/bin/sh" "-c", reported to the client's delegate. Paths are taken from the
// end of the list; pause, resume and stop act at the next checkpoint (between
// entries, between paths, between scripts). Completion is reported exactly once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/helper/helper_protocol.h"
#include "platform/dispatch.h"

namespace tw::helper {

class DeletionJob : public std::enable_shared_from_this<DeletionJob> {
 public:
  DeletionJob(std::vector<std::string> paths, std::vector<std::string> scripts, bool shredder,
              std::shared_ptr<TWHelperDelegate> delegate);

  void start();   // from idle or paused
  void pause();
  void stop();    // reports completion once the current step returns
  bool isCompleted() const { return _state.load() == kCompleted; }

 private:
  static constexpr int kIdle = 0, kRunning = 1, kStopping = 2, kCompleted = 3;
  void deleteFiles();
  void completed();
  void reportCurrent(const std::string& path);

  std::vector<std::string> _paths;    // consumed from the end; touched on _queue only
  std::vector<std::string> _scripts;
  bool _shredder;
  std::shared_ptr<TWHelperDelegate> _delegate;
  platform::QueuePtr _queue;
  std::atomic<int> _state{kIdle};
  platform::TimePoint _lastReport{};
};

}  // namespace tw::helper
