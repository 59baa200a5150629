#include "helper/root_remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tw::helper {
namespace {

class Remover {
 public:
  explicit Remover(const RemoveOptions& options) : _options(options) {}

  RemoveResult run(const std::string& path) {
    // Only absolute paths: a relative one would depend on the helper's working folder.
    if (path.empty() || path.front() != '/') return fail(EINVAL);
    std::string parent, name;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.find_last_of('/');
    parent = slash == 0 ? "/" : trimmed.substr(0, slash);
    name = trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return fail(EINVAL);
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT ? RemoveResult::done : fail(errno);
    struct stat st {};
    RemoveResult result;
    if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno == ENOENT ? RemoveResult::done : fail(errno);
    } else {
      _device = st.st_dev;
      result = removeEntry(parentFd, name, st, trimmed);
    }
    close(parentFd);
    return result;
  }

  int error() const { return _error; }

 private:
  RemoveResult fail(int err) {
    if (_error == 0) _error = err;
    return RemoveResult::failed;
  }

  bool stopRequested() const { return _options.shouldStop && _options.shouldStop(); }

  RemoveResult removeEntry(int parentFd, const std::string& name, const struct stat& st, const std::string& path) {
    if (stopRequested()) return RemoveResult::interrupted;
    if (_options.onEntry) _options.onEntry(path);
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != _device) return fail(EXDEV);  // a mount point: not ours to empty
      int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return fail(errno);
      unlockFlags(fd);
      RemoveResult r = removeContents(fd, path);
      close(fd);
      if (r != RemoveResult::done) return r;
      if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(errno);
      return RemoveResult::done;
    }
    if (_options.shred && S_ISREG(st.st_mode) && !overwrite(parentFd, name)) return fail(errno ? errno : EIO);
    if (unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT) return RemoveResult::done;
    if (errno == EPERM && S_ISREG(st.st_mode)) {
      // An immutable or append-only file: clear the flags and try once more.
      int fd = openat(parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        unlockFlags(fd);
        close(fd);
        if (unlinkat(parentFd, name.c_str(), 0) == 0) return RemoveResult::done;
      }
    }
    return fail(errno);
  }

  RemoveResult removeContents(int dirFd, const std::string& path) {
    // Read the names first: removing while reading may skip entries.
    std::vector<std::string> names;
    int listFd = dup(dirFd);
    if (listFd < 0) return fail(errno);
    DIR* dir = fdopendir(listFd);
    if (!dir) {
      close(listFd);
      return fail(errno);
    }
    while (dirent* entry = readdir(dir)) {
      std::string n = entry->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    closedir(dir);
    for (const auto& n : names) {
      struct stat st {};
      if (fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fail(errno);
      }
      RemoveResult r = removeEntry(dirFd, n, st, path + "/" + n);
      if (r != RemoveResult::done) return r;
    }
    return RemoveResult::done;
  }

  static void unlockFlags(int fd) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
    int cleared = flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    if (cleared != flags) ioctl(fd, FS_IOC_SETFLAGS, &cleared);
  }

  // One pass of random bytes over the file's length, flushed to the disk.
  bool overwrite(int parentFd, const std::string& name) {
    errno = 0;
    int fd = openat(parentFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    off_t remaining = ok ? st.st_size : 0;
    off_t offset = 0;
    while (ok && remaining > 0) {
      if (stopRequested()) break;
      std::size_t chunk = remaining < static_cast<off_t>(sizeof buffer) ? static_cast<std::size_t>(remaining) : sizeof buffer;
      if (getrandom(buffer, chunk, 0) != static_cast<ssize_t>(chunk)) {
        ok = false;
        break;
      }
      ssize_t n = pwrite(fd, buffer, chunk, offset);
      if (n <= 0) {
        ok = false;
        break;
      }
      offset += n;
      remaining -= n;
    }
    if (ok) ok = fsync(fd) == 0;
    int err = errno;
    close(fd);
    errno = err;
    return ok;
  }

  const RemoveOptions& _options;
  dev_t _device = 0;
  int _error = 0;
};

}  // namespace

RemoveResult removePath(const std::string& path, const RemoveOptions& options, int* errorOut) {
  Remover remover(options);
  RemoveResult result = remover.run(path);
  if (errorOut) *errorOut = remover.error();
  return result;
}

}  // namespace tw::helper
