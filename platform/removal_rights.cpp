/*
 * Decides removal rights from the parent folder's mode and owner, plus the item's own access when
 * it is a folder, all checked for the effective user through AT_EACCESS.
 */
#include "platform/removal_rights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform {

bool userMayRemove(const std::string& path) {
  const uid_t user = ::geteuid();
  if (user == 0) return true;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const auto slash = parent.rfind('/');
  if (slash == std::string::npos) return false;
  parent = slash == 0 ? "/" : parent.substr(0, slash);
  struct stat folder {}, item {};
  // lstat judges a link as the link itself, not its target.
  if (::stat(parent.c_str(), &folder) != 0 || ::lstat(path.c_str(), &item) != 0) return false;
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  if ((folder.st_mode & S_ISVTX) && item.st_uid != user && folder.st_uid != user) return false;
  if (S_ISDIR(item.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) return false;
  return true;
}

}  // namespace tw::platform
