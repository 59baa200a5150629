/*
 * Carries out each protocol call for one session, keeping its state behind one mutex. A deletion
 * request replaces any previous job, and pause, resume and stop act on the current job. Size,
 * shred and maintenance requests go through submit to the shared worker pool, which answers with
 * the failure value when it refuses. sessionEnded and finishForExit both mark the service ended,
 * after which no deletion starts or resumes and every size walk is told to stop; only
 * finishForExit waits for the job to complete.
 */
#include "helper/helper_service.h"

#include <sys/stat.h>

#include "core/foundation/file_info.h"
#include "helper/log.h"
#include "helper/root_remover.h"
#include "helper/system_tasks.h"

namespace tw::helper {

HelperService::HelperService(std::shared_ptr<TWHelperDelegate> delegate, std::shared_ptr<WorkerPool> pool, uid_t uid,
                             std::function<RootCommands()> rootCommands)
    : _delegate(std::move(delegate)), _pool(std::move(pool)), _uid(uid), _rootCommands(std::move(rootCommands)) {}

void HelperService::test(std::function<void()> reply) { reply(); }

void HelperService::deleteAtPaths(std::vector<std::string> paths, std::vector<std::string> scripts) {
  // Read afresh for each request: an update of the catalogue counts from the next one.
  RootCommands allowed = !scripts.empty() && _rootCommands ? _rootCommands() : RootCommands{};
  std::shared_ptr<DeletionJob> previous;
  std::shared_ptr<DeletionJob> job;
  {
    std::lock_guard lock(_mutex);
    // Once the session has ended, a request is dropped without any reply.
    if (_ended) return;
    previous = _job;
    job = std::make_shared<DeletionJob>(std::move(paths), std::move(scripts), _shredder, _delegate, std::move(allowed));
    _job = job;
  }
  // One deletion at a time per client: a new request ends the previous one.
  if (previous) previous->stop();
  log("deletion requested");
  job->start();
}

void HelperService::pauseDeleting() {
  std::lock_guard lock(_mutex);
  if (_job) _job->pause();
}

void HelperService::resumeDeleting() {
  std::lock_guard lock(_mutex);
  // Resuming restarts the same job through start; ignored once the session has ended.
  if (_job && !_ended) _job->start();
}

void HelperService::stopDeleting() {
  std::lock_guard lock(_mutex);
  if (_job) _job->stop();
}

void HelperService::submit(std::function<void()> work, std::function<void()> refuse) {
  // refuse is handed to the pool as well, and called here when submit returns false.
  if (!_pool->submit(_uid, std::move(work), refuse)) {
    log("refused a request from uid {}: the helper is busy (its queue, or this user's share of it, is full)", _uid);
    refuse();
  }
}

void HelperService::getDirectorySizeAt(std::string path, std::function<void(std::int64_t)> reply) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(_mutex);
    // A flag held only by this vector has no walk left, since every copy in the work lambda was
    // destroyed, so it is pruned.
    std::erase_if(_sizeStops, [](const auto& flag) { return flag.use_count() == 1; });  // finished walks
    _sizeStops.push_back(stop);
    // Set at once after the session ended, so a walk queued now is asked to stop from the start.
    if (_ended) stop->store(true);
  }
  submit(
      [path = std::move(path), reply, stop] {
        // Relative paths would depend on the helper's working folder: they measure nothing.
        std::int64_t size =
            path.empty() || path.front() != '/' ? 0 : GetDirectorySize(path.c_str(), stop.get(), nullptr);
        reply(size);
      },
      [reply] { reply(0); });
}

// Stops every walk of this session, not only the latest.
void HelperService::stopGettingSize() {
  std::lock_guard lock(_mutex);
  for (auto& flag : _sizeStops) flag->store(true);
}

void HelperService::shredFile(std::string path, std::function<void(bool)> reply) {
  submit(
      [path = std::move(path), reply] {
        RemoveOptions options;
        options.shred = true;
        int error = 0;
        // Anything other than RemoveResult::done counts as failure; the error code is only logged.
        bool ok = removePath(path, options, &error) == RemoveResult::done;
        if (!ok) log("shredding failed: error {}", error);
        reply(ok);
      },
      [reply] { reply(false); });
}

void HelperService::changeMode(bool shredder) {
  std::lock_guard lock(_mutex);
  _shredder = shredder;
}

void HelperService::reindexSpotlight(std::function<void(bool)> reply) {
  submit([reply] { reply(rebuildFileIndex()); }, [reply] { reply(false); });
}

void HelperService::clearDNSCache(std::function<void(bool)> reply) {
  submit([reply] { reply(flushDNSCache()); }, [reply] { reply(false); });
}

void HelperService::sessionEnded() {
  std::lock_guard lock(_mutex);
  _ended = true;
  if (_job) _job->stop();
  for (auto& flag : _sizeStops) flag->store(true);
}

std::shared_ptr<DeletionJob> HelperService::finishForExit() {
  std::shared_ptr<DeletionJob> job;
  {
    std::lock_guard lock(_mutex);
    _ended = true;
    job = _job;
    for (auto& flag : _sizeStops) flag->store(true);
  }
  if (!job) return nullptr;
  job->stop();
  // The wait happens outside the mutex, so the session's other calls are not held up while the job
  // finishes its current file.
  job->waitUntilCompleted();
  return job;
}

}  // namespace tw::helper
