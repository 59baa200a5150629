// The current user's Trash folders, each accepted only as the freedesktop Trash
// specification lays it out, and checked on descriptors before anything in it is
// listed or removed: a Trash another user planted (a link, a folder of theirs, a
// shared .Trash without the sticky bit) is never used. Everything below a Trash's top
// is opened with O_NOFOLLOW from the folder above it and checked with fstat, so no
// path is looked up twice between the check and the use.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::platform {

struct TrashLocation {
  enum class Kind {
    home,          // TOP/Trash, TOP being the data folder ($XDG_DATA_HOME); items in files/, records in info/
    volumeShared,  // TOP/.Trash/UID: a sticky .Trash an administrator made, one folder per user
    volumeUser,    // TOP/.Trash-UID
    prepared,      // TOP/.Trash of a prepared macOS-layout root's home: items directly inside, no records
  };
  Kind kind = Kind::home;
  std::string top;  // the folder that holds the Trash
  uid_t user = 0;

  // The Trash folder itself and the folder of its items.
  std::string trashPath() const;
  std::string filesPath() const;
};

// A Trash opened and checked. Its folders stay open: listing and removing go through
// these descriptors.
class OpenTrash {
 public:
  // Opens `location` and checks it: every folder below the top is a real folder (never
  // a link) owned by the user, and a shared .Trash is a real folder with the sticky bit
  // set. A volume's top is reached from "/" without following a link; the home Trash's
  // top, the data folder of the user's own configuration, as its path names it. None
  // with errno set otherwise:
  // ENOENT when absent, ELOOP for a link, EPERM for a wrong owner or a missing sticky bit.
  static std::optional<OpenTrash> open(const TrashLocation& location);

  OpenTrash(OpenTrash&& other) noexcept;
  OpenTrash& operator=(OpenTrash&& other) noexcept;
  OpenTrash(const OpenTrash&) = delete;
  OpenTrash& operator=(const OpenTrash&) = delete;
  ~OpenTrash();

  const TrashLocation& location() const { return _location; }
  // The folder of the items.
  int filesFd() const { return _files; }
  // Device and inode of the folder of the items (one Trash seen from two mounts is one).
  std::pair<dev_t, ino_t> identity() const { return _identity; }

  // Removes info/NAME.trashinfo, the record of the item NAME of files/, and nothing
  // else. True when no such record is left (a Trash without records included).
  bool removeRecord(const std::string& name) const;

 private:
  OpenTrash(TrashLocation location, int trash, int files, int info, std::pair<dev_t, ino_t> identity);
  void close();

  TrashLocation _location;
  int _trash = -1;
  int _files = -1;
  int _info = -1;
  std::pair<dev_t, ino_t> _identity{};
};

// Whether a mounted file system of type `type` may hold a user's Trash: not the kernel's
// pseudo file systems, and not memory file systems (tmpfs, ramfs), whose tops (/dev/shm,
// /run, /tmp) are writable by everyone and whose contents end with the boot.
bool mayHoldTrash(const std::string& type);

// The Trash locations of the user `user` (default: the effective user): the home Trash
// and, on the live system, the two per-volume forms on every mounted file system that
// may hold one. Whether each exists and passes its checks is for OpenTrash::open.
std::vector<TrashLocation> userTrashLocations(uid_t user = ::geteuid());

// The Trash of `user` whose items folder holds `path`, told from the path's form (the
// home Trash, or a ".Trash-UID/files" or ".Trash/UID/files" folder on the way), and the
// part of `path` below its items folder. None for a path in no Trash of the user.
std::optional<std::pair<TrashLocation, std::string>> trashHolding(const std::string& path, uid_t user = ::geteuid());

}  // namespace tw::platform
