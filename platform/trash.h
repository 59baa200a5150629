// Moving an item to the Trash. On the live system this is the freedesktop Trash:
// the home Trash ($XDG_DATA_HOME/Trash) for items on the home folder's file system,
// the volume's $topdir/.Trash/UID or $topdir/.Trash-UID otherwise, each item in
// files/ with its .trashinfo (percent-encoded Path, DeletionDate) in info/, renamed
// when its name is taken. GLib's GIO implements exactly that. Under a prepared
// macOS-layout root (Locations) the Trash is the home folder's ".Trash".
#pragma once

#include <string>

namespace tw::platform {

// Moves the item at `path` (a link is moved as a link) to the Trash. Returns 0, or an
// errno value: ENOENT when it does not exist, EACCES/EPERM without the right,
// EOPNOTSUPP when no Trash serves its file system (GIO refuses system-internal
// mounts such as tmpfs), EIO otherwise. `message` gets the reason.
int moveToTrash(const std::string& path, std::string* message = nullptr);

}  // namespace tw::platform
