/*
 * Measures every path of a run with DiskMeasure, so that each hard-linked inode is charged once
 * across the whole run. measureAll first asks mayTakeKnown which folders may take their figure
 * from the known-bytes callback. It then runs measure on each path in order; measure stats the
 * path and, for a folder, walks it in parallel, passing every entry through count. count records
 * multi-name inodes in _linked under _mutex, and for freeable measureAll adds their bytes only
 * after every path is done. Running totals and the folder being read feed a progress line, which
 * measureWithProgress redraws on the calling thread while a global queue runs measureAll.
 */
#include "cli/support/disk_measure.h"

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "cli/support/progress_line.h"
#include "platform/dispatch.h"
#include "platform/storage_devices.h"

namespace tw::cli {

std::string DiskMeasure::currentFolder() const {
  std::lock_guard lock(_mutex);
  return _current;
}

std::int64_t DiskMeasure::bytesOf(const platform::EntryStatus& status) const {
  return _measure == SizeMeasure::apparent ? status.size : status.allocatedSize;
}

std::int64_t DiskMeasure::count(const platform::EntryStatus& status, std::size_t index) {
  // Folders are sent straight to bytesOf before the link-count test, since a folder's link count
  // is commonly above one from its subfolders' ".." entries.
  if (status.kind == platform::EntryKind::directory || status.linkCount <= 1) return bytesOf(status);
  std::lock_guard lock(_mutex);
  // Keyed by device and inode: the same inode number on another file system is a different file.
  auto [it, first] = _linked.try_emplace({status.device, status.inode});
  Linked& linked = it->second;
  ++linked.namesSeen;
  if (first) {
    linked.bytes = bytesOf(status);
    linked.linkCount = status.linkCount;
    // The run index of the path under which this inode was first met; for freeable, measureAll
    // adds the bytes to that result.
    linked.firstMeasurement = index;
  }
  // What frees the data is known only once every name has been met: settled at the end.
  if (_measure == SizeMeasure::freeable) return 0;
  // Example, a file with two names, allocated measure: the first name adds its blocks, the second
  // adds 0.
  return first ? linked.bytes : 0;
}

namespace {

// Each folder above `path`, nearest first ("/a/b/c": "/a/b", "/a").
template <class Visit>
void forEachAncestor(const std::string& path, Visit visit) {
  // The loop stops at a slash at position 0, so "/" itself is never visited and "/a" has no
  // ancestors.
  for (auto at = path.rfind('/'); at != std::string::npos && at > 0; at = path.rfind('/', at - 1)) {
    visit(path.substr(0, at));
  }
}

}  // namespace

std::vector<bool> DiskMeasure::mayTakeKnown(const std::vector<std::string>& paths) const {
  std::vector<bool> may(paths.size(), false);
  // Known figures are disk space, so with apparent lengths every folder is walked.
  if (!_known || _measure == SizeMeasure::apparent) return may;
  const auto mounts = platform::readMountTable();
  if (mounts.empty()) return may;  // mounts unknown: every folder is walked
  // Folders with a mount or another path below. Paths share most of their folders, so
  // the climb from each stops at the first folder already known.
  std::unordered_set<std::string> holdingOthers;
  auto addAncestors = [&](const std::string& path) {
    for (auto at = path.rfind('/'); at != std::string::npos && at > 0; at = path.rfind('/', at - 1)) {
      // A failed insert means this folder, and so every folder above it, is already in the set.
      if (!holdingOthers.insert(path.substr(0, at)).second) break;
    }
  };
  for (const auto& mount : mounts) addAncestors(mount.mountPoint);
  std::unordered_map<std::string, int> times;
  for (const auto& path : paths) ++times[path];
  for (const auto& [path, count] : times) addAncestors(path);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // Relative paths, paths named more than once, and folders holding a mount point or another
    // path of the run are always walked.
    if (path.empty() || path.front() != '/' || times[path] > 1 || holdingOthers.count(path)) continue;
    bool inAnother = false;
    // An ancestor among the paths means this path lies inside another one of the run.
    forEachAncestor(path, [&](const std::string& folder) { inAnother = inAnother || times.count(folder) > 0; });
    may[i] = !inAnother;
  }
  return may;
}

Measurement DiskMeasure::measure(const std::string& path, std::size_t index, bool mayTakeKnown) {
  Measurement result;
  result.path = path;
  platform::EntryStatus top;
  if (!platform::readEntryStatus(path, top)) {
    // errno can be 0 after a failed read; ENOENT is reported then.
    result.error = errno ? errno : ENOENT;
    return result;
  }
  result.kind = top.kind;
  if (mayTakeKnown && top.kind == platform::EntryKind::directory) {
    if (auto known = _known(path)) {
      result.isFolder = true;
      result.bytes = *known;
      // A figure taken from the callback counts as one item, and its contents are not entered in
      // the hard-link record.
      result.items = 1;
      _items.fetch_add(1, std::memory_order_relaxed);
      _bytes.fetch_add(*known, std::memory_order_relaxed);
      return result;
    }
  }
  if (top.kind != platform::EntryKind::directory && top.linkCount > 1) {
    std::lock_guard lock(_mutex);
    // Remembers which result is a multi-name file, so measureAll can set keptByOtherName on it.
    _linkedPaths.emplace_back(index, platform::DeviceInode{top.device, top.inode});
  }
  // Atomics, because the walk callback below may run on several threads at once.
  std::atomic<std::int64_t> bytes{count(top, index)};
  std::atomic<std::uint64_t> items{1};
  _items.fetch_add(1, std::memory_order_relaxed);
  _bytes.fetch_add(bytes.load(), std::memory_order_relaxed);
  result.isFolder = top.kind == platform::EntryKind::directory;
  if (result.isFolder) {
    platform::SkippedFolderLog skipped;
    platform::parallelWalk({path}, [&](const platform::WalkEntry& entry) {
      std::int64_t size = count(entry.status, index);
      bytes.fetch_add(size, std::memory_order_relaxed);
      items.fetch_add(1, std::memory_order_relaxed);
      _items.fetch_add(1, std::memory_order_relaxed);
      _bytes.fetch_add(size, std::memory_order_relaxed);
      // Only folders are descended into and named as the current folder.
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

std::vector<Measurement> DiskMeasure::measureAll(const std::vector<std::string>& paths) {
  std::vector<Measurement> results;
  results.reserve(paths.size());
  const std::vector<bool> known = mayTakeKnown(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) results.push_back(measure(paths[i], i, known[i]));
  if (_measure != SizeMeasure::freeable) return results;
  // A file whose every name is among the paths is freed, once, where it was first met;
  // one with a name elsewhere keeps its data.
  std::lock_guard lock(_mutex);
  for (const auto& [key, linked] : _linked) {
    // Example: linkCount 3 with 3 names met adds the bytes once to the first result; with 2 names
    // met nothing is added.
    if (linked.namesSeen >= linked.linkCount) results[linked.firstMeasurement].bytes += linked.bytes;
  }
  for (const auto& [index, key] : _linkedPaths) {
    const Linked& linked = _linked.at(key);
    results[index].keptByOtherName = linked.namesSeen < linked.linkCount;
  }
  return results;
}

std::vector<Measurement> measureWithProgress(const std::vector<std::string>& paths, SizeMeasure measure,
                                             ProgressLine& progress, const std::string& activity,
                                             KnownFolderBytes known) {
  DiskMeasure disk(measure);
  if (known) disk.useKnownFolderBytes(std::move(known));
  std::vector<Measurement> results;
  std::atomic<bool> done{false};
  // The task captures these locals by reference; the loop below returns only after done is set.
  platform::DispatchQueue::global(platform::QoS::userInitiated)->async([&] {
    results = disk.measureAll(paths);
    done = true;
    platform::DispatchQueue::main()->async([] {});  // wake the main loop
  });
  while (!done.load()) {
    // Waits up to a tenth of a second for done, then redraws the progress line with the totals so
    // far.
    platform::MainQueue::runUntil([&] { return done.load(); }, platform::seconds(0.1));
    if (done.load()) break;
    progress.update({activity, std::nullopt, disk.itemsSoFar(), disk.bytesSoFar(), disk.currentFolder()});
  }
  return results;
}

}  // namespace tw::cli
