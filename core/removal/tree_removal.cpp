#include "core/removal/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/file_flags.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw::removal {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

bool hasAppExtension(std::string_view name) {
  return name.size() > 4 && name.substr(name.size() - 4) == ".app";
}

std::string join(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

class TreeRemover {
 public:
  TreeRemover(const RemovalOptions& options) : _options(options) {}

  // Removes the entry `name` of the open folder `parent`, whose kind the listing gave.
  RemovalResult removeEntry(int parent, const std::string& name, const std::string& path, unsigned char type,
                            bool quiet) {
    if (_options.shouldContinue && !_options.shouldContinue()) return RemovalResult::interrupted;
    if (type == DT_UNKNOWN) type = kindOf(parent, name);
    if (type == DT_DIR) {
      if (!quiet && _options.bundlesWhole && hasAppExtension(name)) {
        report(path);
        return removeFolder(parent, name, path, true);
      }
      return removeFolder(parent, name, path, quiet);
    }
    if (!quiet) report(path);
    return removeNonFolder(parent, name, type, _insideTree);
  }

  // Inside a tree every lock flag goes (the folders are unlocked recursively); a
  // top-level file is unlocked only when the user lock is its only lock flag.
  void setInsideTree(bool inside) { _insideTree = inside; }

  int error() const { return _error; }

 private:
  unsigned char kindOf(int parent, const std::string& name) {
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_FIFO;  // another special file: never opened
  }

  RemovalResult fail(int err) {
    _error = err;
    return RemovalResult::failed;
  }

  void report(const std::string& path) {
    if (_options.onEntry) _options.onEntry(path);
  }

  RemovalResult removeNonFolder(int parent, const std::string& name, unsigned char type, bool unlockAny) {
    if (_options.shred && type == DT_REG) return shredAndUnlink(parent, name);
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return RemovalResult::done;
    int err = errno;
    // A locked regular file: clear its flags through a descriptor of that very file.
    if ((err == EPERM || err == EACCES) && type == DT_REG && unlockFile(parent, name, unlockAny)) {
      if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return RemovalResult::done;
      err = errno;
    }
    if (err == EISDIR) {
      // The entry became a folder after it was listed: remove it as one.
      return removeFolder(parent, name, "", true);
    }
    return fail(err);
  }

  bool unlockFile(int parent, const std::string& name, bool unlockAny) {
    Fd fd(openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    struct stat st;
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto flags = platform::lockFlags(fd.fd);
    if (!flags || !flags->any()) return false;
    if (!unlockAny && (flags->appendOnly || !flags->immutable)) return false;
    return platform::clearLockFlags(fd.fd);
  }

  RemovalResult shredAndUnlink(int parent, const std::string& name) {
    Fd fd(openat(parent, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0) {
      int err = errno;
      if (err == ENOENT) return RemovalResult::done;
      // Swapped for a link or a folder since it was listed: nothing to overwrite.
      if (err == ELOOP || err == ENXIO || err == EISDIR) {
        if (err == EISDIR) return removeFolder(parent, name, "", true);
        if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return RemovalResult::done;
        return fail(errno);
      }
      return fail(err);
    }
    struct stat st;
    if (fstat(fd.fd, &st) != 0) return fail(errno);
    // Another name shares the data when there are several links: unlink this name only.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size > 0 && !shredDescriptor(fd.fd)) return fail(EIO);
    fd.reset();
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return RemovalResult::done;
    return fail(errno);
  }

  RemovalResult removeFolder(int parent, const std::string& name, const std::string& path, bool quiet) {
    Fd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
      int err = errno;
      if (err == ENOENT) return RemovalResult::done;
      // Swapped for a link or a file since it was listed: remove that name, follow nothing.
      if (err == ELOOP || err == ENOTDIR) {
        if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return RemovalResult::done;
        return fail(errno);
      }
      return fail(err);
    }
    struct stat parentStat, dirStat;
    if (fstat(parent, &parentStat) != 0 || fstat(dir.fd, &dirStat) != 0) return fail(errno);
    if (parentStat.st_dev != dirStat.st_dev) return fail(EXDEV);  // a mount point: never entered
    if (_options.unlockFolders) platform::clearLockFlags(dir.fd);
    _insideTree = true;

    std::vector<std::pair<std::string, unsigned char>> entries;
    {
      int listFd = dup(dir.fd);
      if (listFd < 0) return fail(errno);
      DIR* listing = fdopendir(listFd);
      if (!listing) {
        int err = errno;
        close(listFd);
        return fail(err);
      }
      errno = 0;
      while (dirent* entry = readdir(listing)) {
        std::string_view n = entry->d_name;
        if (n == "." || n == "..") continue;
        entries.emplace_back(std::string(n), entry->d_type);
      }
      int err = errno;
      closedir(listing);
      if (err != 0) return fail(err);
    }
    for (const auto& [entryName, type] : entries) {
      auto result = removeEntry(dir.fd, entryName, quiet ? std::string() : join(path, entryName), type, quiet);
      if (result != RemovalResult::done) return result;
    }
    if (_options.shouldContinue && !_options.shouldContinue()) return RemovalResult::interrupted;
    if (!quiet) report(path);
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return RemovalResult::done;
    int err = errno;
    // The folder's own lock flags were cleared on entry unless it could not be done.
    return fail(err == EEXIST ? ENOTEMPTY : err);
  }

  const RemovalOptions& _options;
  int _error = 0;
  bool _insideTree = true;
};

std::pair<std::string, std::string> splitParent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string parent = slash == 0 ? "/" : p.substr(0, slash);
  return {parent, p.substr(slash + 1)};
}

bool unlockFolderAt(int parent, const std::string& name, bool* allCleared) {
  Fd fd(openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return true;  // links and unopenable entries carry no flags we can change
  struct stat st;
  if (fstat(fd.fd, &st) != 0) return true;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return true;
  if (!platform::clearLockFlags(fd.fd)) *allCleared = false;
  if (!S_ISDIR(st.st_mode)) return true;
  int listFd = dup(fd.fd);
  DIR* listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!listing) {
    if (listFd >= 0) close(listFd);
    return true;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    std::string_view n = entry->d_name;
    if (n != "." && n != ".." && (entry->d_type == DT_DIR || entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN))
      names.emplace_back(n);
  }
  closedir(listing);
  for (const auto& n : names) unlockFolderAt(fd.fd, n, allCleared);
  return true;
}

}  // namespace

std::string refusalReason(const std::string& path) {
  if (path.empty()) return "an empty path is refused";
  if (path.front() != '/') return "a relative path is refused: " + path;
  std::string_view rest(path);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    auto end = rest.find('/');
    std::string_view component = rest.substr(0, end);
    if (component == "." || component == "..") return "a path with \".\" or \"..\" components is refused: " + path;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (path.find_first_not_of('/') == std::string::npos) return "the root folder is refused";
  return {};
}

RemovalResult removePath(const std::string& path, const RemovalOptions& options, int* error) {
  auto setError = [&](int err) {
    if (error) *error = err;
    return RemovalResult::failed;
  };
  if (!refusalReason(path).empty()) return setError(EINVAL);
  auto [parentPath, name] = splitParent(path);
  // The caller's path names its parent folder; from here on nothing is resolved by name.
  Fd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return errno == ENOENT ? RemovalResult::done : setError(errno);
  struct stat st;
  if (fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? RemovalResult::done : setError(errno);
  }
  unsigned char type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
  TreeRemover remover(options);
  // The caller reports a top-level file; a folder reports its entries and itself when left.
  remover.setInsideTree(false);
  RemovalResult result = remover.removeEntry(parent.fd, name, path, type, type != DT_DIR);
  if (result == RemovalResult::failed && error) *error = remover.error();
  return result;
}

bool unlockTree(const std::string& path) {
  if (!refusalReason(path).empty()) return false;
  auto [parentPath, name] = splitParent(path);
  Fd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return false;
  bool allCleared = true;
  unlockFolderAt(parent.fd, name, &allCleared);
  return allCleared;
}

bool shredDescriptor(int fd) {
  platform::ProcessOptions options;
  options.captureOutput = false;
  options.inheritStandardError = false;
  options.standardOutputFD = fd;
  // "-" makes the shredder overwrite its standard output: the file we opened, not a name.
  auto result = platform::runProcess(platform::SystemPrograms::path("shred"), {"--iterations=3", "-"}, options);
  return result.succeeded();
}

}  // namespace tw::removal
