// The interruption and current-item context of one scan. It is attached to the
// scan's work queue, so nested scanning code finds it without being handed it,
// and it is how stop() reaches work already queued.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/foundation/guarded_value.h"
#include "core/foundation/value_observable.h"
#include "platform/dispatch.h"
#include "platform/url.h"

namespace tw {

class FileFinderContext : public std::enable_shared_from_this<FileFinderContext> {
 public:
  // `block` observes the URLs reported through urlObservable (on the main queue).
  static std::shared_ptr<FileFinderContext> make(std::function<void(platform::URL)> block);

  // An atomic flag: checked from pool threads, where waiting for other work could
  // wait for ever once every pool thread is busy.
  bool interrupted() const;
  void setInterrupted(bool value);

  // Marks the scan interrupted, cancels the queued work items in order, forgets
  // them, then calls onInterrupted on the caller's thread.
  void interrupt();

  // The context attached to the queue the caller runs on, or nullptr.
  static std::shared_ptr<FileFinderContext> currentContext();
  // The process-wide queue-specific key contexts are attached under.
  static const platform::SpecificKey<FileFinderContext>& contextKey();
  // True when the caller runs under a context that has been interrupted: the
  // checkpoint test of scanning code.
  static bool currentIsInterrupted();

  // Called by interrupt(); may be set while another thread interrupts.
  GuardedValue<std::function<void()>> onInterrupted;
  std::vector<std::shared_ptr<platform::WorkItem>> workItems;
  std::shared_ptr<ValueObservable<platform::URL>> urlObservable;

 private:
  explicit FileFinderContext(std::function<void(platform::URL)> block);
  std::atomic<bool> _interrupted{false};
};

// The attachment protocol of a finder's start: attach `context` to `queue`, wrap
// `scan` in a work item recorded in the context, and submit it asynchronously.
void startScan(const std::shared_ptr<FileFinderContext>& context, const platform::QueuePtr& queue,
               std::function<void()> scan);

}  // namespace tw
