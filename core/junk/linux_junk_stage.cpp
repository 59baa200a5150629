// The system stage of a junk scan on a Linux system: its logs, package caches, crash
// reports, thumbnails and developers' caches, each from its source in platform/linux,
// listed through the scan's shared listings and measured once. Only what can go
// without harm is offered; an item only root may remove is marked so.
#include <unistd.h>

#include "core/junk/junk_file_finder.h"
#include "core/scan/exclusions.h"
#include "platform/linux/apt_cache.h"
#include "platform/linux/crash_reports.h"
#include "platform/linux/developer_caches.h"
#include "platform/linux/flatpak_runtimes.h"
#include "platform/linux/journal_vacuum.h"
#include "platform/linux/rotated_logs.h"
#include "platform/linux/snap_revisions.h"
#include "platform/linux/thumbnail_cache.h"
#include "platform/removal_rights.h"

namespace tw {

using platform::JunkCandidate;
using platform::URL;

namespace {

constexpr std::size_t kBatch = 256;

}  // namespace

void JunkFileFinder::scanLinuxSystem(const JunkFileFinderConfig& config, const GatePtr& gate,
                                     const std::vector<URL>& excluded, SharedListings& listings) {
  const auto places = platform::LinuxPlaces::current();
  const auto list = listings.lister();
  const bool root = ::geteuid() == 0;

  // Reports each candidate, or what is left of it around the exclusions, in batches
  // of kBatch. A command removes what it removes: one that would reach an excluded
  // path is not offered.
  auto offer = [&](JunkCategory category, const std::vector<JunkCandidate>& candidates) {
    std::vector<JunkItem> batch;
    auto flush = [&] {
      postItems(gate, category, std::move(batch));
      batch.clear();
    };
    for (const auto& candidate : candidates) {
      if (FileFinderContext::currentIsInterrupted()) return;
      if (batch.size() >= kBatch) flush();
      const URL url = URL::fileURL(candidate.path, candidate.folder);
      if (isExcludedURL(url, excluded)) continue;
      if (!candidate.command.empty()) {
        if (holdsExcludedURL(url, excluded)) continue;
        const std::int64_t size = candidate.size ? *candidate.size : listings.size(url);
        batch.emplace_back(File(url, size), candidate.command, candidate.needsRoot && !root, candidate.group);
        continue;
      }
      if (!holdsExcludedURL(url, excluded)) {
        const std::int64_t size = candidate.size ? *candidate.size : listings.size(url);
        batch.emplace_back(File(url, size), std::vector<std::string>{}, !root && !platform::userMayRemove(candidate.path),
                           candidate.group);
        continue;
      }
      for (const auto& part : itemsAroundExclusions(url, excluded)) {
        if (FileFinderContext::currentIsInterrupted()) return;
        const std::int64_t size = part.fileSize ? *part.fileSize : part.isDirectory ? listings.size(part.url) : 0;
        batch.emplace_back(File(part.url, size), std::vector<std::string>{}, !root && !platform::userMayRemove(part.url.path()),
                           candidate.group);
      }
    }
    flush();
  };

  if (config.systemLogs) {
    offer(JunkCategory::systemLogs, platform::rotatedLogCandidates(places, list));
    offer(JunkCategory::systemLogs, platform::journalVacuumCandidates(places, list));
  }
  if (config.packageCaches) {
    offer(JunkCategory::packageCaches, platform::aptCacheCandidates(places, list));
    offer(JunkCategory::packageCaches, platform::snapRevisionCandidates(places, list));
    offer(JunkCategory::packageCaches, platform::unusedFlatpakRuntimes(places, list));
  }
  if (config.crashReports) offer(JunkCategory::crashReports, platform::crashReportCandidates(places, list));
  if (config.thumbnails) {
    offer(JunkCategory::thumbnails, platform::thumbnailCandidates(places, list, config.allThumbnails));
  }
  if (config.developerCaches) offer(JunkCategory::developerCaches, platform::developerCacheCandidates(places));
}

}  // namespace tw
