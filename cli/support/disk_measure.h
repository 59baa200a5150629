// How much room files and folders take, measured the same way for both in one run:
// the blocks allocated to them (as du does), or with `apparent` their lengths (as
// du --apparent-size). A folder counts itself and everything below it on its own
// file system; links are counted, never followed; a file with several hard links
// counts once however often it is met in the run. What cannot be read is left out
// and named, so the figure is then a lower bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/parallel_walk.h"
#include "platform/skipped_folders.h"

namespace tw::cli {

enum class SizeMeasure { allocated, apparent };

struct Measurement {
  std::string path;
  std::int64_t bytes = 0;
  std::uint64_t items = 0;   // entries counted, the path itself included
  bool isFolder = false;
  int error = 0;             // the path itself could not be examined
  std::vector<platform::SkippedFolder> unreadable;  // parts left out
  bool complete() const { return error == 0 && unreadable.empty(); }
};

class DiskMeasure {
 public:
  explicit DiskMeasure(SizeMeasure measure) : _measure(measure) {}

  // Measures `path` (called from one thread at a time).
  Measurement measure(const std::string& path);

  // For a progress line, from any thread: the totals so far and the folder being read.
  std::uint64_t itemsSoFar() const { return _items.load(std::memory_order_relaxed); }
  std::int64_t bytesSoFar() const { return _bytes.load(std::memory_order_relaxed); }
  std::string currentFolder() const;

 private:
  // Whether this entry's bytes count: false for a further name of a hard-linked file.
  bool firstSight(const platform::EntryStatus& status);
  std::int64_t bytesOf(const platform::EntryStatus& status) const;

  SizeMeasure _measure;
  std::atomic<std::uint64_t> _items{0};
  std::atomic<std::int64_t> _bytes{0};
  mutable std::mutex _mutex;
  std::unordered_set<platform::DeviceInode, platform::DeviceInodeHash> _linked;  // files with several names
  std::string _current;
};

}  // namespace tw::cli
