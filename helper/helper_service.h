// What one client session is served: every call of the helper protocol, carried out
// as root. Deletions run on a queue of their own so that pause, stop and further
// calls keep arriving while they run; their scripts are checked against the root
// commands of the installed uninstall catalogue. Sizes, shredding and maintenance go
// to the daemon's worker pool under the session user's share of it, and a request it
// cannot take is answered at once with the failure value (size 0, false).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/helper/helper_protocol.h"
#include "helper/deletion_job.h"
#include "helper/root_commands.h"
#include "helper/worker_pool.h"

namespace tw::helper {

class HelperService final : public TWHelperProtocol, public std::enable_shared_from_this<HelperService> {
 public:
  // `uid` is the session's user, whose share of `pool` its requests use;
  // `rootCommands` reads the texts a deletion may run as scripts.
  HelperService(std::shared_ptr<TWHelperDelegate> delegate, std::shared_ptr<WorkerPool> pool, uid_t uid,
                std::function<RootCommands()> rootCommands);

  void test(std::function<void()> reply) override;
  void deleteAtPaths(std::vector<std::string> paths, std::vector<std::string> scripts) override;
  void pauseDeleting() override;
  void resumeDeleting() override;
  void stopDeleting() override;
  void getDirectorySizeAt(std::string path, std::function<void(std::int64_t)> reply) override;
  void stopGettingSize() override;
  void shredFile(std::string path, std::function<void(bool)> reply) override;
  void changeMode(bool shredder) override;
  void reindexSpotlight(std::function<void(bool)> reply) override;
  void clearDNSCache(std::function<void(bool)> reply) override;

  // The client went away: stop whatever still runs for it.
  void sessionEnded();
  // The helper is terminating: stop the deletion (it finishes the current file),
  // wait until it has reported completion, and return what it had done.
  std::shared_ptr<DeletionJob> finishForExit();

 private:
  // Runs `work` on the pool, or `refuse` at once when the pool cannot take it.
  void submit(std::function<void()> work, std::function<void()> refuse);

  std::shared_ptr<TWHelperDelegate> _delegate;
  std::shared_ptr<WorkerPool> _pool;
  uid_t _uid;
  std::function<RootCommands()> _rootCommands;
  std::mutex _mutex;
  std::shared_ptr<DeletionJob> _job;
  bool _shredder = false;
  bool _ended = false;
  std::vector<std::shared_ptr<std::atomic<bool>>> _sizeStops;
};

}  // namespace tw::helper
