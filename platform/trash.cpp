/*
 * Moves an item to the Trash and reports the result as an errno value plus an optional message. On
 * the live root, moveToTrash hands the path to GIO's g_file_trash and turns any GError into errno
 * through errnoOf. Under a prepared root it calls moveToMacTrash instead. That function renames
 * the item into Locations::trashFiles(), creating that folder when absent, and takes the first
 * free name that candidateName offers.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/locations.h"

namespace tw::platform {
namespace {

// Only G_IO_ERROR codes are translated. A null error, an error from another domain, or any
// unlisted code becomes EIO.
int errnoOf(const GError* error) {
  if (!error || error->domain != G_IO_ERROR) return EIO;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND: return ENOENT;
    case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
    case G_IO_ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
    case G_IO_ERROR_READ_ONLY: return EROFS;
    case G_IO_ERROR_NO_SPACE: return ENOSPC;
    case G_IO_ERROR_TOO_MANY_LINKS: return EMLINK;
    default: return EIO;
  }
}

// Trailing slashes are dropped first, so "/a/b/" gives "b". "/" stays "/" because the loop always
// keeps one character.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "name", then "name 2", "name 3"... before the extension, as the Finder names them.
std::string candidateName(const std::string& name, int n) {
  if (n == 1) return name;
  // The dot is searched for from the end, so "a.tar.gz" with n 2 gives "a.tar 2.gz". A name with a
  // leading dot only, or no dot, gets the number at the end, so ".profile" becomes ".profile 2".
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(n);
  return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

int moveToMacTrash(const std::string& path, std::string* message) {
  struct stat st;
  // lstat reports a missing item before the Trash folder is created, and it treats a dangling link
  // as present rather than missing.
  if (lstat(path.c_str(), &st) != 0) {
    int err = errno;
    if (message) *message = std::strerror(err);
    return err;
  }
  std::string trash = Locations::trashFiles();
  // Only the last folder is created, with mode 0700. An existing one is used as it is.
  if (mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    if (message) *message = "cannot create " + trash + ": " + std::strerror(err);
    return err;
  }
  const std::string name = baseName(path);
  // Up to 9999 names are tried. Only EEXIST moves on to the next number; any other rename error
  // ends the loop at once, for example EXDEV for an item on another file system.
  for (int n = 1; n < 10000; ++n) {
    std::string target = trash + "/" + candidateName(name, n);
    // RENAME_NOREPLACE: an item that appears under the name meanwhile is never replaced.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST) {
      int err = errno;
      if (message) *message = std::strerror(err);
      return err;
    }
  }
  if (message) *message = "no free name in the Trash";
  return EEXIST;
}

}  // namespace

int moveToTrash(const std::string& path, std::string* message) {
  // The live system's freedesktop layout is left to GIO. A prepared root takes the plain rename.
  if (!Locations::isLiveRoot()) return moveToMacTrash(path, message);
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return 0;
  int err = errnoOf(error);
  // GIO's own text is copied into the string before the GError is freed below. Only when there is
  // no GError is the text derived from the errno value.
  if (message) *message = error ? error->message : std::strerror(err);
  if (error) g_error_free(error);
  return err;
}

}  // namespace tw::platform
