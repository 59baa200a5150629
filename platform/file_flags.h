// File flags. The user lock of the system the library was written for maps to the
// immutable attribute; the append-only attribute is the other flag that blocks
// removal. File systems without attributes (tmpfs, FAT, many network file systems)
// report them as unsupported and are treated as having none.
#pragma once

#include <optional>

namespace tw::platform {

struct FileLockFlags {
  bool immutable = false;    // the user lock
  bool appendOnly = false;
  bool any() const { return immutable || appendOnly; }
};

// The lock flags of the open file or folder `fd`; none when the file system has no flags.
std::optional<FileLockFlags> lockFlags(int fd);
// Sets or clears the immutable flag of `fd`. False with errno set on failure
// (EPERM without the right to change it, ENOTTY/EOPNOTSUPP without flags).
bool setImmutable(int fd, bool on);
// Clears both lock flags of `fd`. True when none is left set, or the file system
// has no flags; false with errno set when a flag could not be cleared.
bool clearLockFlags(int fd);

}  // namespace tw::platform
