// How much room files and folders take, measured the same way for both in one run:
// the blocks allocated to them (as du does), with `apparent` their lengths (as
// du --apparent-size), or with `freeable` the blocks a removal of them all would set
// free. A folder counts itself and everything below it on its own file system; links
// are counted, never followed; a file with several hard links counts once however
// often it is met in the run, and for `freeable` only when every one of its names is
// met: data another name outside keeps is not freed by removing these. What cannot be
// read is left out and named, so the figure is then a lower bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/parallel_walk.h"
#include "platform/skipped_folders.h"

namespace tw::cli {

enum class SizeMeasure { allocated, apparent, freeable };

// A folder's disk space known from a walk made moments before (a scan's own listings);
// none when it must be walked.
using KnownFolderBytes = std::function<std::optional<std::int64_t>(const std::string& folder)>;

struct Measurement {
  std::string path;
  std::int64_t bytes = 0;
  std::uint64_t items = 0;   // entries counted, the path itself included
  bool isFolder = false;
  platform::EntryKind kind = platform::EntryKind::other;  // of the path itself, when examined
  int error = 0;             // the path itself could not be examined
  // The path is a file with other hard links outside the run (freeable only): removing
  // it unlinks one name and frees nothing.
  bool keptByOtherName = false;
  std::vector<platform::SkippedFolder> unreadable;  // parts left out
  bool complete() const { return error == 0 && unreadable.empty(); }
};

class DiskMeasure {
 public:
  explicit DiskMeasure(SizeMeasure measure) : _measure(measure) {}

  // Measures each path in turn, each inode once across them all (called from one
  // thread at a time).
  std::vector<Measurement> measureAll(const std::vector<std::string>& paths);

  // Takes a folder's disk space from `known` instead of walking it, wherever that gives
  // the same figure: the measure is not apparent, the folder neither holds nor lies in
  // another path of the run, and no mount lies below it.
  void useKnownFolderBytes(KnownFolderBytes known) { _known = std::move(known); }

  // For a progress line, from any thread: the totals so far and the folder being read.
  std::uint64_t itemsSoFar() const { return _items.load(std::memory_order_relaxed); }
  std::int64_t bytesSoFar() const { return _bytes.load(std::memory_order_relaxed); }
  std::string currentFolder() const;

 private:
  // A file with several names, as met so far in the run.
  struct Linked {
    std::int64_t bytes = 0;
    std::uint32_t linkCount = 0;
    std::uint32_t namesSeen = 0;
    std::size_t firstMeasurement = 0;  // where its bytes count
  };

  Measurement measure(const std::string& path, std::size_t index, bool mayTakeKnown);
  // For each path, whether its figure may come from _known.
  std::vector<bool> mayTakeKnown(const std::vector<std::string>& paths) const;
  // The bytes this entry adds now: 0 for a further name of a hard-linked file, and
  // (freeable) for any name of one until all its names have been met.
  std::int64_t count(const platform::EntryStatus& status, std::size_t index);
  std::int64_t bytesOf(const platform::EntryStatus& status) const;

  SizeMeasure _measure;
  KnownFolderBytes _known;
  std::atomic<std::uint64_t> _items{0};
  std::atomic<std::int64_t> _bytes{0};
  mutable std::mutex _mutex;
  std::unordered_map<platform::DeviceInode, Linked, platform::DeviceInodeHash> _linked;  // files with several names
  std::vector<std::pair<std::size_t, platform::DeviceInode>> _linkedPaths;  // measured paths that are such files
  std::string _current;
};

class ProgressLine;

// measureAll() on a worker thread while this one keeps `progress` current.
std::vector<Measurement> measureWithProgress(const std::vector<std::string>& paths, SizeMeasure measure,
                                             ProgressLine& progress, const std::string& activity,
                                             KnownFolderBytes known = {});

}  // namespace tw::cli
