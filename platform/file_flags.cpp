/*
 * Reads and changes a file's immutable and append-only inode flags through the GETFLAGS and
 * SETFLAGS ioctls; each setter reads the flags first and changes only its own bits.
 */
#include "platform/file_flags.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace tw::platform {
namespace {

bool unsupported(int err) { return err == ENOTTY || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS; }

std::optional<int> readFlags(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  return flags;
}

}  // namespace

std::optional<FileLockFlags> lockFlags(int fd) {
  auto flags = readFlags(fd);
  if (!flags) return std::nullopt;
  return FileLockFlags{(*flags & FS_IMMUTABLE_FL) != 0, (*flags & FS_APPEND_FL) != 0};
}

bool setImmutable(int fd, bool on) {
  auto flags = readFlags(fd);
  if (!flags) return false;
  int wanted = on ? (*flags | FS_IMMUTABLE_FL) : (*flags & ~FS_IMMUTABLE_FL);
  // Already as wanted, so no SETFLAGS ioctl is issued and no EPERM can arise.
  if (wanted == *flags) return true;
  return ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

bool clearLockFlags(int fd) {
  auto flags = readFlags(fd);
  // errno is still the failed GETFLAGS ioctl's; a file system without flags has nothing to clear.
  if (!flags) return unsupported(errno);
  int wanted = *flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
  if (wanted == *flags) return true;
  return ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

}  // namespace tw::platform
