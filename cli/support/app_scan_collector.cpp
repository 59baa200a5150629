/*
 * Implements the collector's out-of-line parts: recording nested ids under a lock, driving the
 * main queue while waiting on a completion flag with progress shown, and resolving a user-given
 * identifier to an application group.
 */
#include "cli/support/app_scan_collector.h"

#include "cli/support/progress_line.h"
#include "core/apps/linux_app_bundle.h"
#include "platform/dispatch.h"

namespace tw::cli {

void AppScanCollector::didFindSubApp(const std::string& id) {
  // Taken because this call arrives on the scanning thread rather than the main queue.
  std::lock_guard lock(_mutex);
  nestedIDs.push_back(id);
}

void AppScanCollector::waitFor(const bool& flag, const std::string& activity) {
  ProgressLine progress;
  waitFor(flag, activity, progress);
}

void AppScanCollector::waitFor(const bool& flag, const std::string& activity, ProgressLine& progress) {
  // Drives the main queue in 0.1-second slices so progress redraws about ten times a second. It
  // also ends when a stop is requested, in which case `flag` may still be false.
  while (!flag && !progress.stopRequested()) {
    platform::MainQueue::runUntil([&] { return flag; }, platform::seconds(0.1));
    // Checked before updating, so no progress line is drawn after the work has finished.
    if (flag) break;
    ProgressState state{activity, std::nullopt, std::nullopt, std::nullopt, lastID};
    if (filesFound) state.items = filesFound;
    progress.update(state);
  }
}

std::optional<CaseInsensitiveString> findAppGroup(const AppGroups& groups, const std::string& id) {
  const CaseInsensitiveString wanted(id);
  // An exact group id, compared case-insensitively, wins before any Linux bundle is searched. In
  // that search the first matching group is returned.
  if (groups.count(wanted)) return wanted;
  for (const auto& [groupID, bundles] : groups) {
    for (const auto& bundle : bundles) {
      const auto* linuxBundle = dynamic_cast<const LinuxAppBundle*>(bundle.get());
      if (!linuxBundle) continue;
      const auto& application = linuxBundle->application();
      if (CaseInsensitiveString(application.managerName) == wanted) return groupID;
      for (const auto& entry : application.entries) {
        if (CaseInsensitiveString(entry.id) == wanted) return groupID;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tw::cli
