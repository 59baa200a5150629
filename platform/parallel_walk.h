// A fast parallel directory walk: one getdents64 stream per folder and one statx per
// entry, spread over worker threads that share a stack of folders still to read.
// Symbolic links are reported, never followed; the walk stays on the mount of each
// root; unreadable folders and entries that vanish while it runs are skipped silently.
// Names are raw bytes (newlines and invalid UTF-8 pass through unchanged).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

class FolderListings;

enum class EntryKind { regular, directory, symlink, other };

struct EntryStatus {
  EntryKind kind = EntryKind::other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mountId = 0;  // tells mounts apart, bind mounts included
  bool hasMountId = false;    // false on kernels whose statx has no mount id
  std::uint32_t linkCount = 0;
  std::int64_t size = 0;           // logical size (st_size)
  std::int64_t allocatedSize = 0;  // bytes of allocated blocks
};

struct WalkEntry {
  std::string_view directoryPath;  // the folder holding the entry
  std::string_view name;
  EntryStatus status;
  int directoryFd = -1;  // the open folder, valid during the visit only

  std::string path() const;
};

enum class WalkDecision { skip, descend };

struct ParallelWalkOptions {
  // Worker threads, the calling thread included; 0 picks a default for the machine.
  unsigned threads = 0;
  // When set, the walk ends early once it becomes true.
  const std::atomic<bool>* cancelled = nullptr;
  // When set, an entry whose kind the folder listing already tells (not a folder) is
  // only examined and visited when this returns true: a walk that wants few files
  // then reads names alone for the rest.
  std::function<bool(std::string_view name, EntryKind listedKind)> wantsEntry;
  // When set, folders are listed through it: one another stage of the same scan has
  // already read is not read again, and what this walk reads is kept for the others.
  std::shared_ptr<FolderListings> listings;
};

// Visits every entry below each root once per name (the roots themselves are not
// visited). A folder is read when `visit` returns `descend` for it and it lies on its
// root's mount. `visit` runs concurrently on the worker threads. Returns when the
// whole tree has been read or the walk was cancelled.
void parallelWalk(const std::vector<std::string>& roots, const std::function<WalkDecision(const WalkEntry&)>& visit,
                  const ParallelWalkOptions& options = {});

// The status of `path` itself (symbolic links not followed), if it can be read.
bool readEntryStatus(const std::string& path, EntryStatus& status);

// An inode on a device: what identifies one file however many names it has.
struct DeviceInode {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const DeviceInode&) const = default;
};

struct DeviceInodeHash {
  std::size_t operator()(const DeviceInode& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.inode * 0x9E3779B97F4A7C15ull ^ key.device);
  }
};

struct TreeTotals {
  std::int64_t logicalSize = 0;    // regular files and symbolic links
  std::int64_t allocatedSize = 0;  // every entry, folders included
  std::int64_t entryCount = 0;     // entries below the folder
};

// Totals of the folder at `path` and everything below it (each inode once), read on
// the calling thread without leaving the folder's mount. The folder's own allocated
// blocks are included; unreadable parts count as empty. When `cancelled` becomes
// true the measurement ends at the next entry and the totals are incomplete.
TreeTotals measureTree(const std::string& path, const std::atomic<bool>* cancelled = nullptr);

namespace testing {
// Called with the folder for every entry measureTree reads there (tests hold a
// measurement mid-way).
void setMeasureTreeEntryHook(std::function<void(std::string_view folder)> hook);
// Ignores the mount id statx reports, as on kernels without one.
void setIgnoreStatxMountId(bool ignore);
}  // namespace testing

}  // namespace tw::platform
