#include "cli/support/usage_measure.h"

#include <atomic>

#include "cli/support/progress_line.h"
#include "core/space/disk_usage.h"
#include "platform/dispatch.h"

namespace tw::cli {

UsageMeasurement measureUsage(const std::string& path, ProgressLine& progress, const std::string& activity) {
  auto provider = getDiskUsageProvider();
  std::atomic<bool> done{false};
  std::atomic<bool> timedOut{false};
  std::atomic<int> percent{0};
  UsageMeasurement result;
  platform::SkippedFolderLog skipped;
  provider->onProgress = [&](int value) { percent = value; };
  provider->onDUScanningTimeout = [&](int, const std::string&, const struct stat&) { timedOut = true; };
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode> tree) {
    result.tree = std::move(tree);
    done = true;
  };
  provider->start(path);
  while (!done.load()) {
    platform::MainQueue::runUntil([&] { return done.load(); }, platform::seconds(0.1));
    if (!done.load()) progress.update({activity, percent.load() / 100.0, std::nullopt, std::nullopt, path});
  }
  result.timedOut = timedOut.load();
  result.unreadable = skipped.folders();
  return result;
}

}  // namespace tw::cli
