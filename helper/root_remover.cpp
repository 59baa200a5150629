#include "helper/root_remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/mount_identity.h"

namespace tw::helper {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders kept open at once below the top of the tree; deeper ones are reopened by
// name (checked by inode) when the walk climbs back to them.
constexpr std::size_t kOpenFolderBudget = 64;

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Reopens the inode `expected` named `name` in `dirFd` with `flags`, going through a
// path-only descriptor first so that nothing but the checked inode is ever opened:
// a name swapped for a device or FIFO meanwhile is refused, not opened.
int reopenChecked(int dirFd, const std::string& name, const struct stat& expected, int flags) {
  int pathFd = openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pathFd < 0) return -1;
  struct stat st {};
  if (fstat(pathFd, &st) != 0 || !sameInode(st, expected) || (st.st_mode & S_IFMT) != (expected.st_mode & S_IFMT) ||
      !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    close(pathFd);
    errno = ESTALE;
    return -1;
  }
  std::string self = "/proc/self/fd/" + std::to_string(pathFd);
  int fd = open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  int err = errno;
  close(pathFd);
  errno = err;
  return fd;
}

// Opens the folder above the open folder `fd` when it is still `expected`, else -1.
int reopenParent(int fd, const struct stat& expected) {
  int parent = openat(fd, "..", kDirFlags);
  if (parent < 0) return -1;
  struct stat st {};
  if (fstat(parent, &st) != 0 || !sameInode(st, expected)) {
    close(parent);
    return -1;
  }
  return parent;
}

void unlockFlags(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
  int cleared = flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
  if (cleared != flags) ioctl(fd, FS_IOC_SETFLAGS, &cleared);
}

bool writeRandom(int fd, off_t from, off_t to) {
  char buffer[65536];
  while (from < to) {
    std::size_t chunk = to - from < static_cast<off_t>(sizeof buffer) ? static_cast<std::size_t>(to - from) : sizeof buffer;
    if (getrandom(buffer, chunk, 0) != static_cast<ssize_t>(chunk)) return false;
    ssize_t n = pwrite(fd, buffer, chunk, from);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;
      return false;
    }
    from += n;
  }
  return true;
}

// The names in the folder `dirFd`, read before anything is removed from it
// (removing while reading may skip entries).
bool listNames(int dirFd, std::vector<std::string>& names) {
  int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return false;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    int err = errno;
    close(listFd);
    errno = err;
    return false;
  }
  rewinddir(dir);
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int err = errno;
  closedir(dir);
  errno = err;
  return err == 0;
}

class Remover {
 public:
  explicit Remover(const RemoveOptions& options) : _options(options) {}
  ~Remover() {
    for (auto& f : _stack) {
      if (f.fd >= 0) close(f.fd);
    }
  }

  RemoveResult run(const std::string& path) {
    if (path.empty() || path.front() != '/') return fail(EINVAL);
    std::string name;
    int parentFd = openParentNoFollow(path, name);
    if (parentFd < 0) return errno == ENOENT ? RemoveResult::done : fail(errno);
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    struct stat st {};
    if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      close(parentFd);
      return err == ENOENT ? RemoveResult::done : fail(err);
    }
    _device = st.st_dev;
    if (stopRequested()) {
      close(parentFd);
      return RemoveResult::interrupted;
    }
    report(trimmed);
    if (!S_ISDIR(st.st_mode)) {
      RemoveResult r = removeFile(parentFd, name, st);
      close(parentFd);
      return r;
    }
    struct stat parentSt {};
    fstat(parentFd, &parentSt);
    _stack.push_back(Frame{std::string(), parentSt, parentFd, {}, 0, 0});
    _path = trimmed;
    return removeTree(name, st);
  }

  int error() const { return _error; }

 private:
  struct Frame {
    std::string name;                // its name in the folder above
    struct stat st;                  // what it was when entered
    int fd = -1;                     // open while within the budget
    std::vector<std::string> names;  // its entries, read when entered
    std::size_t next = 0;            // the next entry to remove
    std::size_t pathLength = 0;      // _path's length up to this folder
  };

  RemoveResult fail(int err) {
    if (_error == 0) _error = err;
    return RemoveResult::failed;
  }

  bool stopRequested() const { return _options.shouldStop && _options.shouldStop(); }
  void report(const std::string& path) {
    if (_options.onEntry) _options.onEntry(path);
  }

  // Enters the folder `name` of the top frame (already lstat-ed as `st`).
  bool enter(const std::string& name, const struct stat& st) {
    Frame& parent = _stack.back();
    if (!ensureOpen(_stack.size() - 1)) return false;
    int fd = openat(parent.fd, name.c_str(), kDirFlags);
    if (fd < 0) return false;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !sameInode(opened, st)) {
      close(fd);
      errno = ESTALE;  // swapped between lstat and open
      return false;
    }
    if (!platform::onSameMount(parent.fd, fd)) {
      close(fd);
      errno = EXDEV;  // a mount point (a bind mount keeps its device): never entered
      return false;
    }
    unlockFlags(fd);
    // The top folder's path is the requested one; below it, names are appended.
    if (_stack.size() > 1) _path += "/" + name;
    Frame frame{name, opened, fd, {}, 0, _path.size()};
    if (!listNames(fd, frame.names)) {
      int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    _stack.push_back(std::move(frame));
    // Keep the open folders within the budget: close the one that just fell out of it
    // (frame 0, the parent of the tree, and frame 1, its top, stay open).
    if (_stack.size() > kOpenFolderBudget + 2) {
      Frame& old = _stack[_stack.size() - kOpenFolderBudget - 1];
      if (old.fd >= 0) {
        close(old.fd);
        old.fd = -1;
      }
    }
    return true;
  }

  // Makes sure frame `index` has an open descriptor, reopening closed frames by
  // name from the nearest open one and checking each is still the same folder.
  bool ensureOpen(std::size_t index) {
    if (_stack[index].fd >= 0) return true;
    std::size_t open = index;
    while (_stack[open].fd < 0) --open;
    for (std::size_t i = open + 1; i <= index; ++i) {
      int fd = openat(_stack[i - 1].fd, _stack[i].name.c_str(), kDirFlags);
      if (fd < 0) return false;
      struct stat st {};
      if (fstat(fd, &st) != 0 || !sameInode(st, _stack[i].st)) {
        close(fd);
        errno = ESTALE;  // the tree was rearranged under us: do not follow it
        return false;
      }
      _stack[i].fd = fd;
    }
    return true;
  }

  RemoveResult removeTree(const std::string& topName, const struct stat& topSt) {
    if (!enter(topName, topSt)) return fail(errno);
    while (_stack.size() > 1) {
      Frame& frame = _stack.back();
      if (!ensureOpen(_stack.size() - 1)) return fail(errno);
      if (frame.next < frame.names.size()) {
        std::string name = frame.names[frame.next++];
        struct stat st {};
        if (fstatat(frame.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          return fail(errno);
        }
        if (stopRequested()) return RemoveResult::interrupted;
        if (_options.onEntry) _options.onEntry(_path + "/" + name);
        if (S_ISDIR(st.st_mode)) {
          if (st.st_dev != _device) return fail(EXDEV);  // a mount point: not ours to empty
          // (a bind mount of the same file system is caught when it is opened)
          if (!enter(name, st)) return fail(errno);
          continue;
        }
        RemoveResult r = removeFile(frame.fd, name, st);
        if (r != RemoveResult::done) return r;
        continue;
      }
      // Every entry is gone: remove the folder from its parent. A parent closed for
      // the budget is reopened through "..", checked by inode: reopening it by name
      // from the nearest open folder would reopen every folder on the way at once.
      std::string name = frame.name;
      Frame& above = _stack[_stack.size() - 2];
      if (above.fd < 0 && frame.fd >= 0) above.fd = reopenParent(frame.fd, above.st);
      if (frame.fd >= 0) close(frame.fd);
      _stack.pop_back();
      if (_stack.size() > 1) _path.resize(_stack.back().pathLength);
      if (!ensureOpen(_stack.size() - 1)) return fail(errno);
      if (unlinkat(_stack.back().fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(errno);
    }
    return RemoveResult::done;
  }

  RemoveResult removeFile(int dirFd, const std::string& name, const struct stat& st) {
    // Overwriting goes to regular files with a single name only: the data of a file
    // with other hard links is shared with names we were not asked to shred.
    if (_options.shred && S_ISREG(st.st_mode) && st.st_nlink == 1 && !overwriteAllocatedRanges(dirFd, name, st)) {
      return fail(errno ? errno : EIO);
    }
    if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return RemoveResult::done;
    int err = errno;
    if (err == EPERM && S_ISREG(st.st_mode)) {
      // An immutable or append-only file: clear the flags and try once more.
      int fd = reopenChecked(dirFd, name, st, O_RDONLY | O_NONBLOCK);
      if (fd >= 0) {
        unlockFlags(fd);
        close(fd);
        if (unlinkat(dirFd, name.c_str(), 0) == 0) return RemoveResult::done;
        err = errno;
      }
    }
    return fail(err);
  }

  const RemoveOptions& _options;
  std::vector<Frame> _stack;
  std::string _path;  // the path of the innermost folder entered
  dev_t _device = 0;
  int _error = 0;
};

}  // namespace

int openParentNoFollow(const std::string& path, std::string& name) {
  if (path.empty() || path.front() != '/') {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      errno = EINVAL;  // a requested path names its target directly
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (parts.size() < 2) {
    // "/" itself, or a whole top-level folder ("/etc", "/home", "/usr"): no removal
    // asks for one, and one asked for is a fault the helper must not carry out.
    errno = EINVAL;
    return -1;
  }
  int fd = open("/", kDirFlags);
  if (fd < 0) return -1;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat(fd, parts[i].c_str(), kDirFlags);
    if (next < 0) {
      int err = errno;
      struct stat st {};
      if ((err == ENOTDIR || err == ELOOP) && fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        err = ELOOP;  // a link above the target: refused, never followed
      }
      close(fd);
      errno = err;
      return -1;
    }
    close(fd);
    fd = next;
  }
  name = parts.back();
  return fd;
}

bool overwriteAllocatedRanges(int dirFd, const std::string& name, const struct stat& expected) {
  if (!S_ISREG(expected.st_mode)) {
    errno = EINVAL;
    return false;
  }
  int fd = reopenChecked(dirFd, name, expected, O_WRONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (!ok && errno == 0) errno = EMLINK;
  // Only the ranges that hold data: a sparse file's holes stay holes, so a small
  // file claiming a huge size cannot make us fill the disk.
  off_t offset = 0;
  while (ok && offset < st.st_size) {
    off_t data = lseek(fd, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data after `offset`
      ok = false;
      break;
    }
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > st.st_size) hole = st.st_size;
    ok = writeRandom(fd, data, hole);
    offset = hole;
  }
  if (ok) ok = fsync(fd) == 0;
  int err = errno;
  close(fd);
  errno = err;
  return ok;
}

RemoveResult removePath(const std::string& path, const RemoveOptions& options, int* errorOut) {
  Remover remover(options);
  RemoveResult result = remover.run(path);
  if (errorOut) *errorOut = remover.error();
  return result;
}

}  // namespace tw::helper
