// What one client session is served: every call of the helper protocol, carried out
// as root. Long work runs on threads of its own so that pause, stop and further calls
// keep arriving while it runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/helper/helper_protocol.h"
#include "helper/deletion_job.h"

namespace tw::helper {

class HelperService final : public TWHelperProtocol, public std::enable_shared_from_this<HelperService> {
 public:
  explicit HelperService(std::shared_ptr<TWHelperDelegate> delegate) : _delegate(std::move(delegate)) {}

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

 private:
  std::shared_ptr<TWHelperDelegate> _delegate;
  std::mutex _mutex;
  std::shared_ptr<DeletionJob> _job;
  bool _shredder = false;
  std::vector<std::shared_ptr<std::atomic<bool>>> _sizeStops;
};

}  // namespace tw::helper
