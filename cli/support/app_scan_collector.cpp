#include "cli/support/app_scan_collector.h"

#include "cli/support/progress_line.h"
#include "platform/dispatch.h"

namespace tw::cli {

void AppScanCollector::didFindSubApp(const std::string& id) {
  std::lock_guard lock(_mutex);
  nestedIDs.push_back(id);
}

void AppScanCollector::waitFor(const bool& flag, const std::string& activity) {
  ProgressLine progress;
  waitFor(flag, activity, progress);
}

void AppScanCollector::waitFor(const bool& flag, const std::string& activity, ProgressLine& progress) {
  while (!flag && !progress.stopRequested()) {
    platform::MainQueue::runUntil([&] { return flag; }, platform::seconds(0.1));
    if (flag) break;
    ProgressState state{activity, std::nullopt, std::nullopt, std::nullopt, lastID};
    if (filesFound) state.items = filesFound;
    progress.update(state);
  }
}

}  // namespace tw::cli
