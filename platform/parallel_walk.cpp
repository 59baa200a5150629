#include "platform/parallel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/folder_listings.h"
#include "platform/skipped_folders.h"
#include "platform/directory_records.h"

namespace tw::platform {
namespace {

constexpr std::size_t kDirentBufferSize = 64 * 1024;

std::atomic<bool> ignoreStatxMountId{false};
std::mutex measureHookMutex;
std::function<void(std::string_view)> measureHook;
std::atomic<bool> hasMeasureHook{false};

void callMeasureHook(std::string_view folder) {
  if (!hasMeasureHook.load(std::memory_order_relaxed)) return;
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(measureHookMutex);
    hook = measureHook;
  }
  if (hook) hook(folder);
}

EntryStatus toEntryStatus(const struct statx& sx) {
  EntryStatus status;
  switch (sx.stx_mode & S_IFMT) {
    case S_IFREG: status.kind = EntryKind::regular; break;
    case S_IFDIR: status.kind = EntryKind::directory; break;
    case S_IFLNK: status.kind = EntryKind::symlink; break;
    default: status.kind = EntryKind::other; break;
  }
  status.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  status.inode = sx.stx_ino;
  status.hasMountId = (sx.stx_mask & STATX_MNT_ID) && !ignoreStatxMountId.load(std::memory_order_relaxed);
  status.mountId = status.hasMountId ? sx.stx_mnt_id : 0;
  status.linkCount = sx.stx_nlink;
  status.size = static_cast<std::int64_t>(sx.stx_size);
  status.allocatedSize = static_cast<std::int64_t>(sx.stx_blocks) * 512;
  return status;
}

constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MNT_ID;

bool statAt(int directoryFd, const char* name, int flags, EntryStatus& status) {
  struct statx sx {};
  if (::statx(directoryFd, name, flags | AT_NO_AUTOMOUNT, kStatxMask, &sx) != 0) return false;
  status = toEntryStatus(sx);
  return true;
}

// The mount id of `name` in `directoryFd` from its file handle, on kernels whose
// statx does not report it.
std::optional<std::uint64_t> mountIdFromHandle(int directoryFd, const char* name, bool followLink) {
  struct {
    struct file_handle handle;
    unsigned char bytes[MAX_HANDLE_SZ];
  } buffer{};
  buffer.handle.handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  int flags = followLink ? AT_SYMLINK_FOLLOW : 0;
  if (::name_to_handle_at(directoryFd, name, &buffer.handle, &mountId, flags) != 0 && errno != EOVERFLOW) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(mountId);
}

// Where a walk started: its mount, told by the mount id when the kernel reports
// one, else by the device and, for folders on another device, the file handle's
// mount id. A btrfs subvolume has a device number of its own but is no mount.
struct MountBoundary {
  bool hasMountId = false;
  std::uint64_t mountId = 0;
  std::uint64_t device = 0;
  std::optional<std::uint64_t> handleMountId;

  static MountBoundary of(int directoryFd, const char* name, const EntryStatus& status, bool followLink) {
    MountBoundary boundary{status.hasMountId, status.mountId, status.device, std::nullopt};
    if (!status.hasMountId) boundary.handleMountId = mountIdFromHandle(directoryFd, name, followLink);
    return boundary;
  }

  // Whether the folder `name` in `directoryFd`, of status `status`, lies on it.
  bool contains(int directoryFd, const char* name, const EntryStatus& status) const {
    if (hasMountId && status.hasMountId) return status.mountId == mountId;
    if (status.device == device) return true;
    if (!handleMountId) return false;
    auto other = mountIdFromHandle(directoryFd, name, false);
    return other && *other == *handleMountId;
  }
};

// Opens a folder for reading its entries; a symbolic link in its place is not followed.
int openDirectory(const std::string& path, bool followLink) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  return ::open(path.c_str(), flags);
}

// Calls `onEntry(name, d_type)` for each entry of the open folder except "." and "..";
// stops early when it returns false.
template <class OnEntry, class OnError>
void readEntries(int fd, char* buffer, OnEntry&& onEntry, OnError&& onError) {
  for (;;) {
    long count = ::syscall(SYS_getdents64, fd, buffer, kDirentBufferSize);
    if (count < 0) onError(errno);
    if (count <= 0) return;  // end, or an error reading the folder: what was read stands
    for (long offset = 0; offset < count;) {
      auto* record = reinterpret_cast<LinuxDirent64*>(buffer + offset);
      offset += record->d_reclen;
      if (isDotOrDotDot(record->d_name)) continue;
      if (!onEntry(static_cast<const char*>(record->d_name), record->d_type)) return;
    }
  }
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}


// A folder waiting to be read, with the mount its root lies on.
struct FolderTask {
  std::string path;
  std::shared_ptr<const MountBoundary> mount;
  bool isRoot = false;  // a root named through a symbolic link is read where it points
};

// The folders still to read and the count of workers busy reading one; the walk is
// over when both are empty.
class FolderStack {
 public:
  void push(std::vector<FolderTask>& tasks) {
    if (tasks.empty()) return;
    {
      std::lock_guard lock(_mutex);
      for (auto& task : tasks) _stack.push_back(std::move(task));
    }
    tasks.clear();
    _available.notify_all();
  }

  // The next folder, or false when the walk is over or cancelled.
  bool pop(FolderTask& task, const std::atomic<bool>* cancelled) {
    std::unique_lock lock(_mutex);
    for (;;) {
      if (cancelled && cancelled->load(std::memory_order_relaxed)) {
        _stack.clear();
        if (_busy == 0) _available.notify_all();
      }
      if (!_stack.empty()) break;
      if (_busy == 0) {
        _available.notify_all();
        return false;
      }
      _available.wait(lock);
    }
    task = std::move(_stack.back());  // depth first keeps the stack short
    _stack.pop_back();
    ++_busy;
    return true;
  }

  void done() {
    std::lock_guard lock(_mutex);
    if (--_busy == 0 && _stack.empty()) _available.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _available;
  std::vector<FolderTask> _stack;
  int _busy = 0;
};

// The kind a folder listing tells, when it tells one (DT_UNKNOWN says nothing).
std::optional<EntryKind> listedKind(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::regular;
    case DT_DIR: return EntryKind::directory;
    case DT_LNK: return EntryKind::symlink;
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryKind::other;
  }
}

void walkWorker(FolderStack& stack, const std::function<WalkDecision(const WalkEntry&)>& visit,
                const ParallelWalkOptions& options) {
  const std::atomic<bool>* cancelled = options.cancelled;
  std::unique_ptr<char[]> buffer(new char[kDirentBufferSize]);
  std::vector<FolderTask> found;
  FolderTask task;
  while (stack.pop(task, cancelled)) {
    int fd = openDirectory(task.path, task.isRoot);
    if (fd < 0) noteSkippedFolder(task.path, errno);
    if (fd >= 0) {
      auto onEntry = [&](const char* name, unsigned char type) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) return false;
        if (options.wantsEntry) {
          auto kind = listedKind(type);
          if (kind && *kind != EntryKind::directory && !options.wantsEntry(name, *kind)) return true;
        }
        WalkEntry entry;
        if (!statAt(fd, name, AT_SYMLINK_NOFOLLOW, entry.status)) return true;  // vanished meanwhile
        entry.directoryPath = task.path;
        entry.name = name;
        entry.directoryFd = fd;
        WalkDecision decision = WalkDecision::skip;
        try {
          decision = visit(entry);
        } catch (...) {
          // A visitor that fails on one entry does not end the walk.
        }
        if (decision == WalkDecision::descend && entry.status.kind == EntryKind::directory &&
            task.mount->contains(fd, name, entry.status)) {
          found.push_back({joinPath(task.path, entry.name), task.mount});
        }
        return true;
      };
      if (options.listings) {
        int error = 0;
        if (auto listing = options.listings->read(fd, task.path, &error)) {
          for (const auto& listed : listing->entries) {
            if (!onEntry(listed.name.c_str(), listed.type)) break;
          }
        } else {
          noteSkippedFolder(task.path, error);
        }
      } else {
        readEntries(fd, buffer.get(), onEntry, [&](int error) { noteSkippedFolder(task.path, error); });
      }
      ::close(fd);
    }
    stack.push(found);
    stack.done();
  }
}

unsigned defaultThreadCount() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Twice the cores: a cold walk waits on the disk, and extra readers hide that wait.
  return std::clamp(cores * 2, 2u, 16u);
}

}  // namespace

std::string WalkEntry::path() const { return joinPath(directoryPath, name); }

bool readEntryStatus(const std::string& path, EntryStatus& status) {
  return statAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, status);
}

void parallelWalk(const std::vector<std::string>& roots, const std::function<WalkDecision(const WalkEntry&)>& visit,
                  const ParallelWalkOptions& options) {
  FolderStack stack;
  std::vector<FolderTask> initial;
  for (const auto& root : roots) {
    // A root named through a symbolic link is read where the link points (the caller
    // chose it) and keeps its own path; below it no link is followed.
    EntryStatus status;
    if (!statAt(AT_FDCWD, root.c_str(), 0, status) || status.kind != EntryKind::directory) continue;
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto mount = std::make_shared<const MountBoundary>(MountBoundary::of(AT_FDCWD, root.c_str(), status, true));
    initial.push_back({std::move(path), std::move(mount), true});
  }
  if (initial.empty()) return;
  stack.push(initial);

  unsigned threads = options.threads ? options.threads : defaultThreadCount();
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) {
    try {
      workers.emplace_back([&] { walkWorker(stack, visit, options); });
    } catch (const std::system_error&) {
      break;  // out of threads: the ones running, this one included, do the work
    }
  }
  walkWorker(stack, visit, options);
  for (auto& worker : workers) worker.join();
}

TreeTotals measureTree(const std::string& path, const std::atomic<bool>* cancelled) {
  TreeTotals totals;
  EntryStatus top;
  if (!readEntryStatus(path, top) || top.kind != EntryKind::directory) return totals;
  totals.allocatedSize = top.allocatedSize;
  const MountBoundary mount = MountBoundary::of(AT_FDCWD, path.c_str(), top, false);

  std::unique_ptr<char[]> buffer(new char[kDirentBufferSize]);
  std::unordered_set<DeviceInode, DeviceInodeHash> linkedSeen;  // inodes with several names
  std::vector<std::string> pending{path};
  auto isCancelled = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
  while (!pending.empty() && !isCancelled()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    int fd = openDirectory(folder, false);
    if (fd < 0) {
      noteSkippedFolder(folder, errno);
      continue;
    }
    readEntries(fd, buffer.get(), [&](const char* name, unsigned char) {
      callMeasureHook(folder);
      if (isCancelled()) return false;
      EntryStatus status;
      if (!statAt(fd, name, AT_SYMLINK_NOFOLLOW, status)) return true;
      ++totals.entryCount;
      if (status.kind == EntryKind::directory) {
        totals.allocatedSize += status.allocatedSize;
        if (mount.contains(fd, name, status)) pending.push_back(joinPath(folder, name));
        return true;
      }
      if (status.linkCount > 1 && !linkedSeen.insert({status.device, status.inode}).second) return true;
      totals.allocatedSize += status.allocatedSize;
      if (status.kind == EntryKind::regular || status.kind == EntryKind::symlink) totals.logicalSize += status.size;
      return true;
    }, [&](int error) { noteSkippedFolder(folder, error); });
    ::close(fd);
  }
  return totals;
}

namespace testing {

void setMeasureTreeEntryHook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(measureHookMutex);
  hasMeasureHook.store(static_cast<bool>(hook));
  measureHook = std::move(hook);
}

void setIgnoreStatxMountId(bool ignore) { ignoreStatxMountId.store(ignore); }

}  // namespace testing

}  // namespace tw::platform
