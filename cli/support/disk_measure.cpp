#include "cli/support/disk_measure.h"

#include <cerrno>

namespace tw::cli {

std::string DiskMeasure::currentFolder() const {
  std::lock_guard lock(_mutex);
  return _current;
}

bool DiskMeasure::firstSight(const platform::EntryStatus& status) {
  if (status.kind == platform::EntryKind::directory || status.linkCount <= 1) return true;
  std::lock_guard lock(_mutex);
  return _linked.insert({status.device, status.inode}).second;
}

std::int64_t DiskMeasure::bytesOf(const platform::EntryStatus& status) const {
  return _measure == SizeMeasure::allocated ? status.allocatedSize : status.size;
}

Measurement DiskMeasure::measure(const std::string& path) {
  Measurement result;
  result.path = path;
  platform::EntryStatus top;
  if (!platform::readEntryStatus(path, top)) {
    result.error = errno ? errno : ENOENT;
    return result;
  }
  std::atomic<std::int64_t> bytes{0};
  std::atomic<std::uint64_t> items{1};
  if (firstSight(top)) bytes = bytesOf(top);
  _items.fetch_add(1, std::memory_order_relaxed);
  _bytes.fetch_add(bytes.load(), std::memory_order_relaxed);
  result.isFolder = top.kind == platform::EntryKind::directory;
  if (result.isFolder) {
    platform::SkippedFolderLog skipped;
    platform::parallelWalk({path}, [&](const platform::WalkEntry& entry) {
      std::int64_t size = firstSight(entry.status) ? bytesOf(entry.status) : 0;
      bytes.fetch_add(size, std::memory_order_relaxed);
      items.fetch_add(1, std::memory_order_relaxed);
      _items.fetch_add(1, std::memory_order_relaxed);
      _bytes.fetch_add(size, std::memory_order_relaxed);
      if (entry.status.kind != platform::EntryKind::directory) return platform::WalkDecision::skip;
      {
        std::lock_guard lock(_mutex);
        _current = entry.path();
      }
      return platform::WalkDecision::descend;
    });
    result.unreadable = skipped.folders();
  }
  result.bytes = bytes.load();
  result.items = items.load();
  return result;
}

}  // namespace tw::cli
