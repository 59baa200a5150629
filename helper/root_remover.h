// Removal as root, written so that a user who can change the tree while we work can
// never redirect us. A requested path is resolved from "/" one folder at a time
// without following links, and a path with a symbolic link above its last component
// is refused. Below it, every step goes through descriptors of folders already
// opened without following links; a symbolic link is removed, never followed. The
// walk is iterative (any depth) with a bounded number of open folders, and it does
// not enter other file systems mounted inside the tree, nor write to or unlock a file
// another mount covers (a bind-mounted file fails with EXDEV). A file's user lock
// (the immutable flag) is cleared when it is its only lock flag; an append-only file
// fails with EPERM. Folders entered have their lock flags cleared so their entries can go.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace tw::helper {

enum class RemoveResult { done, failed, interrupted };

struct RemoveOptions {
  bool shred = false;                        // overwrite regular files before unlinking them
  std::function<bool()> shouldStop;          // checked between entries, never inside a file
  std::function<void(const std::string&)> onEntry;  // the path being removed
};

// Removes `path` (a file, a link or a whole folder; absolute paths only). A path that
// no longer exists counts as removed. `*errorOut` receives the error number of the first failure.
RemoveResult removePath(const std::string& path, const RemoveOptions& options, int* errorOut = nullptr);

// Opens the folder that holds `path`'s last component, resolving from "/" without
// following any link; `name` receives that component. -1 with errno set otherwise
// (ELOOP when a component is a symbolic link, EINVAL for relative paths, "..", "/"
// and top-level folders).
int openParentNoFollow(const std::string& path, std::string& name);

// Overwrites the allocated ranges of the regular file `name` in `dirFd` once with
// random bytes and flushes it. `expected` is what lstat saw: the file opened must be
// that same inode, still a regular file with one link, on its folder's mount (EXDEV
// otherwise); devices, FIFOs and sockets are never opened for writing. False with
// errno set otherwise.
bool overwriteAllocatedRanges(int dirFd, const std::string& name, const struct stat& expected);

}  // namespace tw::helper
