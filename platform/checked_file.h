// Opening a file a removal is about to write to or change the flags of. The name is
// first opened as a path only (nothing is opened for real yet), and the inode it
// reaches is checked: a link, a folder or a special file is refused, and so is a
// file that another mount covers. A file bind-mounted into a tree shows the mounted
// file under its name; writing to it or clearing its flags would change data that
// lives outside the tree. Only then is that very inode reopened with the flags asked
// for, so a name swapped meanwhile cannot redirect the open.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tw::platform {

// A path-only descriptor (O_PATH) of the regular file `name` in the open folder
// `dirFd`, on the same mount as that folder. When `expected` is given the file must
// still be that inode. -1 with errno otherwise: ENOENT (gone), ELOOP (a symbolic
// link), EISDIR (a folder), ENXIO (a device, FIFO or socket), ESTALE (another inode
// than `expected`), EXDEV (a mount covers it).
int openCheckedFile(int dirFd, const std::string& name, const struct stat* expected = nullptr);

// Opens the file `pathFd` (a path-only descriptor) refers to with `flags`
// (O_CLOEXEC and O_NOCTTY are added). -1 with errno set on failure.
int reopenFile(int pathFd, int flags);

// Makes the file `pathFd` refers to writable by its owner; false with errno set.
bool addOwnerWrite(int pathFd, const struct stat& st);

}  // namespace tw::platform
