#include "helper/root_remover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/checked_file.h"
#include "platform/file_flags.h"
#include "platform/file_overwrite.h"
#include "platform/no_follow_path.h"
#include "platform/open_folder_stack.h"

namespace tw::helper {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders kept open at once below the parent and the top of a tree (OpenFolderStack).
constexpr std::size_t kOpenFolderBudget = 64;

// Reopens the regular file `name` in `dirFd`, still the inode `expected`, with
// `flags`, through a path-only descriptor checked first: a name swapped for a device
// or FIFO meanwhile, or a file another mount covers, is refused, never opened.
int reopenChecked(int dirFd, const std::string& name, const struct stat& expected, int flags) {
  const int pathFd = platform::openCheckedFile(dirFd, name, &expected);
  if (pathFd < 0) return -1;
  const int fd = platform::reopenFile(pathFd, flags);
  const int err = errno;
  close(pathFd);
  errno = err;
  return fd;
}

// What the walk keeps for each folder it entered.
struct FolderWork {
  std::vector<std::pair<std::string, unsigned char>> entries;  // read when entered
  std::size_t next = 0;                                        // the next entry to remove
  std::size_t pathLength = 0;                                  // the reported path's length up to it
};
using FolderStack = platform::OpenFolderStack<FolderWork>;

class Remover {
 public:
  explicit Remover(const RemoveOptions& options) : _options(options) {}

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
    _path = trimmed;
    FolderStack stack(parentFd, true, kOpenFolderBudget);  // closes the parent with the stack
    return removeTree(stack, name, st);
  }

  int error() const { return _error; }

 private:
  RemoveResult fail(int err) {
    if (_error == 0) _error = err;
    return RemoveResult::failed;
  }

  bool stopRequested() const { return _options.shouldStop && _options.shouldStop(); }
  void report(const std::string& path) {
    if (_options.onEntry) _options.onEntry(path);
  }

  // Enters the folder `name` of the top frame (already lstat-ed as `st`), its lock
  // flags cleared and its entries read.
  bool enterFolder(FolderStack& stack, const std::string& name, const struct stat& st) {
    return stack.enter(name, &st, [&](int fd, FolderWork& work) {
      platform::clearLockFlags(fd);
      // The top folder's path is the requested one; below it, names are appended.
      if (stack.depth() > 0) _path += "/" + name;
      work.pathLength = _path.size();
      return platform::readFolderEntries(fd, work.entries);
    });
  }

  RemoveResult removeTree(FolderStack& stack, const std::string& topName, const struct stat& topSt) {
    if (!enterFolder(stack, topName, topSt)) return fail(errno);
    while (stack.depth() > 0) {
      if (!stack.ensureOpen()) return fail(errno);
      auto& frame = stack.top();
      FolderWork& work = frame.data;
      if (work.next < work.entries.size()) {
        std::string name = work.entries[work.next++].first;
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
          if (!enterFolder(stack, name, st)) return fail(errno);
          continue;
        }
        RemoveResult r = removeFile(frame.fd, name, st);
        if (r != RemoveResult::done) return r;
        continue;
      }
      // Every entry is gone: remove the folder from its parent.
      std::string name;
      if (!stack.leave(name)) return fail(errno);
      if (stack.depth() > 0) _path.resize(stack.top().data.pathLength);
      if (unlinkat(stack.top().fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(errno);
    }
    return RemoveResult::done;
  }

  RemoveResult removeFile(int dirFd, const std::string& name, const struct stat& st) {
    // Overwriting goes to regular files with a single name only: the data of a file
    // with other hard links is shared with names we were not asked to shred.
    if (_options.shred && S_ISREG(st.st_mode) && st.st_nlink == 1) {
      bool overwritten = overwriteAllocatedRanges(dirFd, name, st);
      // A file under the user lock refuses writing: unlock it and try once more.
      if (!overwritten && errno == EPERM && clearUserLock(dirFd, name, st)) {
        overwritten = overwriteAllocatedRanges(dirFd, name, st);
      }
      if (!overwritten) return fail(errno ? errno : EIO);
    }
    if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return RemoveResult::done;
    int err = errno;
    if (err == EPERM && S_ISREG(st.st_mode)) {
      // A file under the user lock: unlock it and try once more.
      if (clearUserLock(dirFd, name, st)) {
        if (unlinkat(dirFd, name.c_str(), 0) == 0) return RemoveResult::done;
        err = errno;
      }
    }
    return fail(err);
  }

  // Clears the user lock (the immutable flag) of the regular file `name` in `dirFd`
  // (still `st`) through a descriptor of that very file, when it is the file's only
  // lock: an append-only file keeps its flags, and its removal fails with EPERM.
  static bool clearUserLock(int dirFd, const std::string& name, const struct stat& st) {
    const int fd = reopenChecked(dirFd, name, st, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const auto flags = platform::lockFlags(fd);
    const bool cleared = flags && flags->immutable && !flags->appendOnly && platform::setImmutable(fd, false);
    close(fd);
    errno = EPERM;
    return cleared;
  }

  const RemoveOptions& _options;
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
  std::size_t components = 0;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view part(path.data() + start, slash - start);
    if (part == "..") {
      errno = EINVAL;  // a requested path names its target directly
      return -1;
    }
    if (!part.empty() && part != ".") ++components;
    start = slash + 1;
  }
  if (components < 2) {
    // "/" itself, or a whole top-level folder ("/etc", "/home", "/usr"): no removal
    // asks for one, and one asked for is a fault the helper must not carry out.
    errno = EINVAL;
    return -1;
  }
  return platform::openParentNoFollow(path, name);
}

bool overwriteAllocatedRanges(int dirFd, const std::string& name, const struct stat& expected) {
  if (!S_ISREG(expected.st_mode)) {
    errno = EINVAL;
    return false;
  }
  int fd = reopenChecked(dirFd, name, expected, O_WRONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_nlink != 1) {
    ok = false;
    errno = EMLINK;  // another name shares the data
  }
  // One pass, never stopped half-way: a stop waits for the file under way.
  if (ok) ok = platform::overwriteFileData(fd, 1) == platform::OverwriteResult::done;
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
