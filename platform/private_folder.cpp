/*
 * Opens a per-user folder in stages. The base path is created, resolved with realpath, and every
 * folder on the resolved chain from "/" down is checked with lstat. Only then is the base opened
 * without following a final link, and the child is made and opened relative to that descriptor.
 * The child is accepted only when fstat on the open descriptor shows a folder this user owns; a
 * looser mode is tightened to 0700. The resulting PrivateFolder owns that descriptor, and openFile
 * and removeFile work through it with *at calls rather than through the path.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tw::platform {

namespace {

// Whether no one but root and this user can rename or replace entries in the folder.
bool folderIsOurs(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
  // Mode bits 022 are group and other write: either both are clear, or the sticky bit keeps others
  // from renaming entries they do not own. For example, 0777 with sticky (as on /tmp) passes,
  // while 0775 without it fails.
  return (info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0;
}

// Every folder from "/" down to `resolved` (a path without links).
bool chainIsOurs(const std::string& resolved) {
  struct stat info {};
  if (::lstat("/", &info) != 0 || !folderIsOurs(info)) return false;
  // The search starts at index 1 to skip the leading slash. After "/" above, "/home/u" checks
  // "/home" and then, in the npos case, "/home/u" itself.
  for (std::size_t slash = resolved.find('/', 1);; slash = resolved.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? resolved : resolved.substr(0, slash);
    if (::lstat(prefix.c_str(), &info) != 0 || !folderIsOurs(info)) return false;
    if (slash == std::string::npos) return true;
  }
}

// Makes `path` and the folders above it that are missing, 0700.
void makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    ::mkdir(prefix.c_str(), 0700);
    if (slash == std::string::npos) return;
  }
}

}  // namespace

std::optional<PrivateFolder> PrivateFolder::open(const std::string& base, const std::string& name) {
  // An absolute base and a single path component for name, so the openat below stays inside the
  // base.
  if (base.empty() || base.front() != '/' || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  makeFolders(base);
  // realpath resolves links and ".." so that the chain check sees the real folders; its malloc'd
  // result is freed by the unique_ptr.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(base.c_str(), nullptr), &std::free);
  if (!resolved || !chainIsOurs(resolved.get())) return std::nullopt;
  int baseFd = ::open(resolved.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (baseFd < 0) return std::nullopt;
  ::mkdirat(baseFd, name.c_str(), 0700);
  int fd = ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(baseFd);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // These checks describe the folder actually held, because they read the open descriptor. A
  // failed fchmod rejects it.
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string path = resolved.get();
  // A base resolving to "/" gives an empty prefix, so "/" and "cache" make "/cache" rather than
  // "//cache".
  return PrivateFolder((path == "/" ? "" : path) + "/" + name, fd);
}

PrivateFolder::~PrivateFolder() {
  if (_fd >= 0) ::close(_fd);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : _path(std::move(other._path)), _fd(other._fd) {
  // Leaves the source at -1 so that its destructor does not close the descriptor taken over.
  other._fd = -1;
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (_fd >= 0) ::close(_fd);
    _path = std::move(other._path);
    _fd = other._fd;
    other._fd = -1;
  }
  return *this;
}

int PrivateFolder::openFile(const std::string& name) const {
  // Without O_EXCL, an existing file opens too. O_NOFOLLOW makes a link in its place fail.
  int fd = ::openat(_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  // A link count of 1 refuses a second name for the file elsewhere.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
      ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The result is ignored, so a missing file is no error.
void PrivateFolder::removeFile(const std::string& name) const { ::unlinkat(_fd, name.c_str(), 0); }

}  // namespace tw::platform
