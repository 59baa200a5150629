/*
 * Opens a name as a path-only descriptor and vets the inode it reaches; later opens and mode
 * changes go through that descriptor's /proc/self/fd link, so they act on the vetted inode even if
 * the name is swapped.
 */
#include "platform/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/mount_identity.h"

namespace tw::platform {
namespace {

std::string selfPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// errno is set after close, which may overwrite it.
int failWith(int fd, int error) {
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

int openCheckedFile(int dirFd, const std::string& name, const struct stat* expected) {
  const int fd = ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failWith(fd, errno);
  if (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) return failWith(fd, ESTALE);
  // With O_PATH and O_NOFOLLOW a symbolic link is opened as itself rather than refused, so it is
  // caught here.
  if (S_ISLNK(st.st_mode)) return failWith(fd, ELOOP);
  if (S_ISDIR(st.st_mode)) return failWith(fd, EISDIR);
  if (!S_ISREG(st.st_mode)) return failWith(fd, ENXIO);
  if (!onSameMount(dirFd, fd)) return failWith(fd, EXDEV);
  return fd;
}

int reopenFile(int pathFd, int flags) { return ::open(selfPath(pathFd).c_str(), flags | O_CLOEXEC | O_NOCTTY); }

bool addOwnerWrite(int pathFd, const struct stat& st) {
  return ::chmod(selfPath(pathFd).c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace tw::platform
