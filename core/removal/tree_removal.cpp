#include "core/removal/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/checked_file.h"
#include "platform/file_flags.h"
#include "platform/locations.h"
#include "platform/file_overwrite.h"
#include "platform/no_follow_path.h"
#include "platform/open_folder_stack.h"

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

// Folders kept open at once below the parent and the top of a tree (OpenFolderStack).
constexpr std::size_t kOpenFolderBudget = 48;

// Overwrite passes of a shredded file.
constexpr int kShredPasses = 3;

unsigned char kindOf(int parent, const std::string& name) {
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_FIFO;  // another special file: never opened
}

// What the walk keeps for each folder it entered.
struct FolderWork {
  std::string path;  // for reports; empty in quiet subtrees
  bool quiet = false;
  std::vector<std::pair<std::string, unsigned char>> entries;
  std::size_t next = 0;
};
using FolderStack = platform::OpenFolderStack<FolderWork>;

// Enters the folder `name` below the top of `stack` with its entries listed, its lock
// flags cleared first when `unlock`.
bool enterFolder(FolderStack& stack, const std::string& name, std::string path, bool quiet, bool unlock) {
  return stack.enter(name, nullptr, [&](int fd, FolderWork& work) {
    if (unlock) platform::clearLockFlags(fd);
    work.path = std::move(path);
    work.quiet = quiet;
    return platform::readFolderEntries(fd, work.entries);
  });
}

class TreeRemover {
 public:
  TreeRemover(const RemovalOptions& options) : _options(options) {}

  // Removes the top-level entry `name` of the open folder `parent`. A folder reports
  // its entries and itself (unless `quiet`); a file is reported by the caller.
  RemovalResult removeTopLevel(int parent, const std::string& name, const std::string& path, unsigned char type) {
    if (stopped()) return RemovalResult::interrupted;
    if (type == DT_DIR) {
      bool bundle = _options.bundlesWhole && hasAppExtension(name);
      if (bundle) report(path);
      return removeFolder(parent, name, path, bundle);
    }
    auto result = removeNonFolder(parent, name, type);
    if (result == Step::becameFolder) return removeFolder(parent, name, path, true);
    return result == Step::done ? RemovalResult::done : result == Step::stopped ? RemovalResult::interrupted
                                                                                 : RemovalResult::failed;
  }

  int error() const { return _error; }

 private:
  enum class Step { done, failed, stopped, becameFolder };

  bool stopped() const { return _options.shouldContinue && !_options.shouldContinue(); }

  // Runs one removing step under the caller's step lock, after a last check: once
  // the caller has stopped and taken the lock, no further step begins.
  template <class Action>
  Step guarded(Action action) {
    std::unique_lock<std::mutex> lock;
    if (_options.stepLock) lock = std::unique_lock<std::mutex>(*_options.stepLock);
    if (stopped()) return Step::stopped;
    return action();
  }

  Step failStep(int err) {
    _error = err;
    return Step::failed;
  }
  RemovalResult fail(int err) {
    _error = err;
    return RemovalResult::failed;
  }

  void report(const std::string& path) {
    if (_options.onEntry) _options.onEntry(path);
  }

  // Removes a folder tree iteratively through a FolderStack.
  RemovalResult removeFolder(int parent, const std::string& name, const std::string& path, bool quiet) {
    FolderStack stack(parent, false, kOpenFolderBudget);
    if (!enterFolder(stack, name, path, quiet, _options.unlockFolders)) return enterFailed(parent, name);
    while (stack.depth() > 0) {
      if (!stack.ensureOpen()) return fail(errno);
      auto& frame = stack.top();
      FolderWork& work = frame.data;
      if (work.next < work.entries.size()) {
        auto [entryName, type] = work.entries[work.next++];
        if (stopped()) return RemovalResult::interrupted;
        if (type == DT_UNKNOWN) type = kindOf(frame.fd, entryName);
        std::string entryPath = work.quiet ? std::string() : join(work.path, entryName);
        if (type == DT_DIR) {
          bool quietChild = work.quiet;
          if (!quietChild && _options.bundlesWhole && hasAppExtension(entryName)) {
            report(entryPath);  // a bundle goes as one unit
            quietChild = true;
          }
          if (!enterFolder(stack, entryName, std::move(entryPath), quietChild, _options.unlockFolders)) {
            auto result = enterFailed(stack.top().fd, entryName);
            if (result != RemovalResult::done) return result;
          }
          continue;
        }
        if (!work.quiet) report(entryPath);
        int fd = frame.fd;
        switch (removeNonFolder(fd, entryName, type)) {
          case Step::done: continue;
          case Step::stopped: return RemovalResult::interrupted;
          case Step::failed: return RemovalResult::failed;
          case Step::becameFolder:
            // Listed as a file, a folder now: removed as one, without reports.
            if (!enterFolder(stack, entryName, std::string(), true, _options.unlockFolders)) {
              auto result = enterFailed(stack.top().fd, entryName);
              if (result != RemovalResult::done) return result;
            }
            continue;
        }
      }
      // Every entry is gone: remove the folder from the one above.
      if (stopped()) return RemovalResult::interrupted;
      if (!work.quiet) report(work.path);
      std::string folderName;
      if (!stack.leave(folderName)) return fail(errno);
      int above = stack.top().fd;
      Step step = guarded([&] {
        if (unlinkat(above, folderName.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return Step::done;
        // The folder's own lock flags were cleared on entry unless it could not be done.
        return failStep(errno == EEXIST ? ENOTEMPTY : errno);
      });
      if (step == Step::stopped) return RemovalResult::interrupted;
      if (step == Step::failed) return RemovalResult::failed;
    }
    return RemovalResult::done;
  }

  // A folder that could not be entered: gone (done), swapped for a link or a file
  // (that name is removed, nothing followed), or a failure.
  RemovalResult enterFailed(int parent, const std::string& name) {
    int err = errno;
    if (err == ENOENT) return RemovalResult::done;
    if (err == ELOOP || err == ENOTDIR) {
      Step step = guarded([&] {
        if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Step::done;
        return failStep(errno);
      });
      return step == Step::done ? RemovalResult::done : step == Step::stopped ? RemovalResult::interrupted
                                                                               : RemovalResult::failed;
    }
    return fail(err);
  }

  Step removeNonFolder(int parent, const std::string& name, unsigned char type) {
    return guarded([&] {
      if (_options.shred && type == DT_REG) return shredAndUnlink(parent, name);
      if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Step::done;
      int err = errno;
      // A locked regular file: clear its flags through a descriptor of that very file.
      if ((err == EPERM || err == EACCES) && type == DT_REG && unlockFile(parent, name)) {
        if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Step::done;
        err = errno;
      }
      if (err == EISDIR) return Step::becameFolder;
      return failStep(err);
    });
  }

  // Clears the user lock (the immutable flag) of the regular file `name`, through a
  // descriptor of that very file, when it is the file's only lock flag: an
  // append-only file keeps its flags and fails. Never through another mount.
  bool unlockFile(int parent, const std::string& name) {
    Fd pathFd(platform::openCheckedFile(parent, name));
    if (pathFd.fd < 0) return false;
    Fd fd(platform::reopenFile(pathFd.fd, O_RDONLY | O_NONBLOCK));
    if (fd.fd < 0) return false;
    auto flags = platform::lockFlags(fd.fd);
    return flags && flags->immutable && !flags->appendOnly && platform::setImmutable(fd.fd, false);
  }

  // Opens the regular file `name` for writing, never through another mount (EXDEV).
  // A read-only file of the user's own is made writable first (as the shredder's own
  // --force does).
  int openForOverwrite(int parent, const std::string& name) {
    Fd pathFd(platform::openCheckedFile(parent, name));
    if (pathFd.fd < 0) return -1;
    constexpr int flags = O_WRONLY | O_NONBLOCK;
    int fd = platform::reopenFile(pathFd.fd, flags);
    if (fd >= 0 || errno != EACCES) return fd;
    struct stat st;
    if (fstat(pathFd.fd, &st) != 0 || st.st_uid != geteuid() || !platform::addOwnerWrite(pathFd.fd, st)) {
      errno = EACCES;
      return -1;
    }
    return platform::reopenFile(pathFd.fd, flags);
  }

  // Overwrites the regular file `name` three times, checking the stop between chunks,
  // then unlinks it.
  Step shredAndUnlink(int parent, const std::string& name) {
    Fd fd(openForOverwrite(parent, name));
    // A locked file refuses writing as it refuses unlinking: the same unlock rules apply.
    if (fd.fd < 0 && errno == EPERM) {
      if (unlockFile(parent, name)) fd.fd = openForOverwrite(parent, name);
      else errno = EPERM;
    }
    if (fd.fd < 0) {
      int err = errno;
      if (err == ENOENT) return Step::done;
      // Swapped for a link or a folder since it was listed: nothing to overwrite.
      if (err == EISDIR) return Step::becameFolder;
      if (err == ELOOP || err == ENXIO) {
        if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Step::done;
        return failStep(errno);
      }
      return failStep(err);
    }
    struct stat st;
    if (fstat(fd.fd, &st) != 0) return failStep(errno);
    // Another name shares the data when there are several links: unlink this name only.
    if (st.st_nlink == 1) {
      switch (platform::overwriteFileData(fd.fd, kShredPasses, [this] { return stopped(); })) {
        case platform::OverwriteResult::done: break;
        case platform::OverwriteResult::stopped: return Step::stopped;
        case platform::OverwriteResult::failed: return failStep(errno ? errno : EIO);
      }
    }
    fd.reset();
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Step::done;
    return failStep(errno);
  }

  const RemovalOptions& _options;
  int _error = 0;
};

bool clearFileFlagsAt(int parent, const std::string& name) {
  Fd pathFd(platform::openCheckedFile(parent, name));
  if (pathFd.fd < 0) return errno != EXDEV;  // not a regular file of this tree: nothing we may change
  Fd fd(platform::reopenFile(pathFd.fd, O_RDONLY | O_NONBLOCK));
  return fd.fd < 0 || platform::clearLockFlags(fd.fd);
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
  if (!refusalReason(path).empty()) {
    if (error) *error = EINVAL;
    return RemovalResult::failed;
  }
  std::string name;
  // The parent is reached without following a link: a folder on the way swapped for
  // one since the path was found leads nowhere (ELOOP), never elsewhere.
  Fd parent(platform::openParentNoFollow(path, name));
  if (parent.fd < 0) {
    if (errno == ENOENT) return RemovalResult::done;
    if (error) *error = errno;
    return RemovalResult::failed;
  }
  return removeAt(parent.fd, name, path, options, error);
}

RemovalResult removeAt(int parentFd, const std::string& name, const std::string& path, const RemovalOptions& options,
                       int* error) {
  struct stat st;
  if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return RemovalResult::done;
    if (error) *error = errno;
    return RemovalResult::failed;
  }
  unsigned char type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
  TreeRemover remover(options);
  // The caller reports a top-level file; a folder reports its entries and itself when left.
  RemovalResult result = remover.removeTopLevel(parentFd, name, path, type);
  if (result == RemovalResult::failed && error) *error = remover.error();
  return result;
}

bool unlockTree(const std::string& path) {
  if (!refusalReason(path).empty()) return false;
  std::string name;
  Fd parent(platform::openParentNoFollow(path, name));
  if (parent.fd < 0) return false;
  struct stat st;
  if (fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISDIR(st.st_mode)) return clearFileFlagsAt(parent.fd, name);
  bool allCleared = true;
  FolderStack stack(parent.fd, false, kOpenFolderBudget);
  if (!enterFolder(stack, name, {}, true, false)) return true;  // unopenable: no flags we can change
  allCleared &= platform::clearLockFlags(stack.top().fd);
  while (stack.depth() > 0) {
    if (!stack.ensureOpen()) return false;
    auto& frame = stack.top();
    if (frame.data.next == frame.data.entries.size()) {
      std::string left;
      if (!stack.leave(left)) return false;
      continue;
    }
    auto [entryName, type] = frame.data.entries[frame.data.next++];
    if (type == DT_UNKNOWN) type = kindOf(frame.fd, entryName);
    if (type == DT_REG) {
      allCleared &= clearFileFlagsAt(frame.fd, entryName);
    } else if (type == DT_DIR && enterFolder(stack, entryName, {}, true, false)) {
      allCleared &= platform::clearLockFlags(stack.top().fd);
    }
  }
  return allCleared;
}

}  // namespace tw::removal
