#include "platform/no_follow_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The next component of `rest` (consumed), skipping empty ones and "."; false at the end.
bool nextComponent(std::string_view& rest, std::string_view& component) {
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!component.empty() && component != ".") return true;
  }
  return false;
}

// Opens the folder `name` of `dirFd`; a symbolic link there fails with ELOOP whatever
// the kernel answered for it (O_DIRECTORY may make it ENOTDIR).
int openComponent(int dirFd, const std::string& name) {
  const int fd = ::openat(dirFd, name.c_str(), kFolderFlags);
  if (fd >= 0) return fd;
  int error = errno;
  struct stat st {};
  if ((error == ENOTDIR || error == ELOOP) && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    error = ELOOP;
  }
  errno = error;
  return -1;
}

}  // namespace

int openFolderNoFollow(int base, std::string_view relative) {
  int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  std::string_view component;
  while (fd >= 0 && nextComponent(relative, component)) {
    if (component == "..") {
      ::close(fd);
      errno = EINVAL;  // a path to work on names its target directly
      return -1;
    }
    const int next = openComponent(fd, std::string(component));
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = next;
  }
  return fd;
}

int openParentNoFollow(const std::string& path, std::string& name) {
  if (path.empty() || path.front() != '/') {
    errno = EINVAL;
    return -1;
  }
  std::string_view trimmed(path);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  std::string_view last = trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    errno = EINVAL;
    return -1;
  }
  const int root = ::open("/", kFolderFlags);
  if (root < 0) return -1;
  const int fd = openFolderNoFollow(root, trimmed.substr(0, slash));
  const int error = errno;
  ::close(root);
  errno = error;
  if (fd >= 0) name = std::string(last);
  return fd;
}

}  // namespace tw::platform
