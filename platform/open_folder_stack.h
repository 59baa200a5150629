// The walk that removes a tree: a stack of open folders from the tree's parent down to
// the folder being emptied, shared by the user-side remover and the root helper.
// Folders are opened without following a link and never across a mount (bind mounts
// included). At most `budget` descriptors stay open below the two bottom frames (the
// parent and the tree's top): deeper walks close the folders in the middle and reopen
// them when needed, by name from the nearest open one or through ".." of the folder
// being left, each checked by inode so that a rearranged tree is refused (ESTALE), not
// followed. The budget is also held to a quarter of the process's descriptor limit, so
// no depth exhausts the descriptors, and no depth the call stack.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/mount_identity.h"

namespace tw::platform {

// The entries of the open folder `fd` with the kinds its listing tells (DT_UNKNOWN when
// it tells none), read completely from its start before anything in it is removed
// (removing while reading may skip some). False with errno set on failure.
bool readFolderEntries(int fd, std::vector<std::pair<std::string, unsigned char>>& entries);

// `Data` is what the walk keeps for each folder.
template <class Data>
class OpenFolderStack {
 public:
  struct Frame {
    std::string name;   // in the folder above
    struct stat st {};  // what it was when entered
    int fd = -1;        // open while within the budget
    Data data;
  };

  // `parentFd`, the folder holding the tree, is the bottom frame; it is closed with the
  // stack when `ownsParent`.
  OpenFolderStack(int parentFd, bool ownsParent, std::size_t budget)
      : _ownsParent(ownsParent), _budget(withinDescriptorLimit(budget)) {
    Frame base;
    base.fd = parentFd;
    ::fstat(parentFd, &base.st);
    _frames.push_back(std::move(base));
  }
  ~OpenFolderStack() {
    for (std::size_t i = _ownsParent ? 0 : 1; i < _frames.size(); ++i) {
      if (_frames[i].fd >= 0) ::close(_frames[i].fd);
    }
  }
  OpenFolderStack(const OpenFolderStack&) = delete;
  OpenFolderStack& operator=(const OpenFolderStack&) = delete;

  // Folders entered below the parent.
  std::size_t depth() const { return _frames.size() - 1; }
  Frame& top() { return _frames.back(); }

  // Opens the folder `name` of the top frame and pushes it. When `expected` is given the
  // folder must be that inode (ESTALE when it was swapped since). `prepare(fd, data)`
  // reads what the walk needs of the folder before it is pushed; false fails with its
  // errno. errno otherwise: ENOENT (gone), ELOOP/ENOTDIR (no longer a folder), EXDEV
  // (a mount point).
  template <class Prepare>
  bool enter(const std::string& name, const struct stat* expected, Prepare&& prepare) {
    if (!ensureOpen()) return false;
    const int parentFd = _frames.back().fd;
    Frame frame;
    frame.fd = ::openat(parentFd, name.c_str(), kFolderFlags);
    if (frame.fd < 0) return false;
    auto fail = [&](int error) {
      ::close(frame.fd);
      errno = error;
      return false;
    };
    if (::fstat(frame.fd, &frame.st) != 0) return fail(errno);
    if (expected && !sameInode(frame.st, *expected)) return fail(ESTALE);  // swapped since it was examined
    if (!onSameMount(parentFd, frame.fd)) return fail(EXDEV);
    if (!prepare(frame.fd, frame.data)) return fail(errno);
    frame.name = name;
    _frames.push_back(std::move(frame));
    // Close the folder that just fell out of the budget.
    if (_frames.size() > _budget + 2) {
      Frame& old = _frames[_frames.size() - _budget - 1];
      if (old.fd >= 0) {
        ::close(old.fd);
        old.fd = -1;
      }
    }
    return true;
  }

  // Leaves the top folder (its descriptor closed; depth() must be above 0) and gives its
  // name; the frame above
  // is reopened, through ".." of the folder being left when it was closed for the
  // budget (reopening it by name from the nearest open folder would reopen every
  // folder on the way at once).
  bool leave(std::string& name) {
    assert(_frames.size() > 1);
    Frame& frame = _frames.back();
    name = std::move(frame.name);
    Frame& above = _frames[_frames.size() - 2];
    if (above.fd < 0 && frame.fd >= 0) above.fd = reopenParent(frame.fd, above.st);
    if (frame.fd >= 0) ::close(frame.fd);
    _frames.pop_back();
    return ensureOpen();
  }

  // Makes sure the top frame has an open descriptor.
  bool ensureOpen() {
    const std::size_t index = _frames.size() - 1;
    if (_frames[index].fd >= 0) return true;
    std::size_t open = index;
    while (_frames[open].fd < 0) --open;
    for (std::size_t i = open + 1; i <= index; ++i) {
      const int fd = ::openat(_frames[i - 1].fd, _frames[i].name.c_str(), kFolderFlags);
      if (fd < 0) return false;
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !sameInode(st, _frames[i].st)) {
        ::close(fd);
        errno = ESTALE;  // the tree was rearranged under us: do not follow it
        return false;
      }
      _frames[i].fd = fd;
    }
    return true;
  }

 private:
  static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

  // The budget, at most a quarter of the process's descriptor limit (at least 8), so
  // a process started with a low limit still has descriptors for everything else.
  static std::size_t withinDescriptorLimit(std::size_t budget) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      budget = std::min<std::size_t>(budget, std::max<std::size_t>(8, limit.rlim_cur / 4));
    }
    return budget;
  }

  static bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }

  // The folder above the open folder `fd`, provided it is still `expected`; -1
  // otherwise (the caller then reopens by name, which checks the same).
  static int reopenParent(int fd, const struct stat& expected) {
    const int parent = ::openat(fd, "..", kFolderFlags);
    if (parent < 0) return -1;
    struct stat st {};
    if (::fstat(parent, &st) != 0 || !sameInode(st, expected)) {
      ::close(parent);
      return -1;
    }
    return parent;
  }

  const bool _ownsParent;
  const std::size_t _budget;
  std::vector<Frame> _frames;
};

}  // namespace tw::platform
