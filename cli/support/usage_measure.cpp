/*
 * Runs a disk-usage scan while pumping the main queue, reporting progress and honouring a stop
 * request. The provider's callbacks write into a shared State, which the loop polls about every
 * 0.1 s through MainQueue::runUntil. On completion, the tree and the timeout flag are copied into
 * the result.
 */
#include "cli/support/usage_measure.h"

#include <atomic>

#include "cli/support/progress_line.h"
#include "core/space/disk_usage.h"
#include "platform/dispatch.h"

namespace tw::cli {

UsageMeasurement measureUsage(const std::string& path, ProgressLine& progress, const std::string& activity) {
  // Shared with the callbacks, which may still come after a stop has returned.
  struct State {
    std::atomic<bool> done{false};
    std::atomic<bool> timedOut{false};
    std::atomic<int> percent{0};
    std::shared_ptr<DiskUsageTreeNode> tree;
  };
  auto state = std::make_shared<State>();
  UsageMeasurement result;
  platform::SkippedFolderLog skipped;
  auto provider = getDiskUsageProvider();
  provider->onProgress = [state](int value) { state->percent = value; };
  // A timeout in any folder marks the whole measurement as timed out.
  provider->onDUScanningTimeout = [state](int, const std::string&, const struct stat&) { state->timedOut = true; };
  provider->onCompletion = [state](std::shared_ptr<DiskUsageTreeNode> tree) {
    state->tree = std::move(tree);
    state->done = true;
  };
  provider->start(path);
  while (!state->done.load()) {
    if (progress.stopRequested()) {
      // A stopped measurement never completes: it gives no tree.
      provider->stop();
      result.unreadable = skipped.folders();
      return result;
    }
    platform::MainQueue::runUntil([&] { return state->done.load(); }, platform::seconds(0.1));
    if (!state->done.load()) {
      // Converts the percentage to a fraction, so 45 gives 0.45. No update is sent once completion
      // has arrived.
      progress.update({activity, state->percent.load() / 100.0, std::nullopt, std::nullopt, path});
    }
  }
  result.tree = state->tree;
  result.timedOut = state->timedOut.load();
  result.unreadable = skipped.folders();
  return result;
}

}  // namespace tw::cli
