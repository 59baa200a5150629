#include "cli/support/usage_measure.h"

#include <atomic>

#include "cli/support/progress_line.h"
#include "core/space/disk_usage.h"
#include "platform/dispatch.h"

namespace tw::cli {

std::shared_ptr<DiskUsageTreeNode> measureUsage(const std::string& path, ProgressLine& progress,
                                                const std::string& activity) {
  auto provider = getDiskUsageProvider();
  std::atomic<bool> done{false};
  std::atomic<int> percent{0};
  std::shared_ptr<DiskUsageTreeNode> root;
  provider->onProgress = [&](int value) { percent = value; };
  provider->onCompletion = [&](std::shared_ptr<DiskUsageTreeNode> tree) {
    root = std::move(tree);
    done = true;
  };
  provider->start(path);
  while (!done.load()) {
    platform::MainQueue::runUntil([&] { return done.load(); }, platform::seconds(0.1));
    if (!done.load()) progress.update({activity, percent.load() / 100.0, std::nullopt, std::nullopt, path});
  }
  return root;
}

}  // namespace tw::cli
