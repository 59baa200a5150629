// Putting back what went to the Trash. An item is remembered by its path and by
// what it was (device and inode of the item and of its folder, taken just before it
// was moved), and found again by that identity: on the live system through the
// freedesktop Trash record (info/NAME.trashinfo) whose Path is the original path, in
// the Trash of the item's own volume; under a prepared macOS-layout root in the home
// folder's .Trash, which keeps no records. It goes back only into the very folder it
// left, and never over anything that has its name now.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct TrashedItem {
  std::string originalPath;  // absolute, as it was removed
  dev_t device = 0;
  ino_t inode = 0;
  dev_t folderDevice = 0;
  ino_t folderInode = 0;
};

// The identity of the item at `path` (links not followed) and of its folder; none
// when either cannot be examined.
std::optional<TrashedItem> trashedItemFor(const std::string& path);

// Moves the item back to its original path and removes its Trash record. Returns 0,
// or an errno value: ENOENT when it is not in the Trash (any more), EEXIST when
// something has its name now, ESTALE when its folder is no longer the folder it left
// (moved away or replaced), others from opening or renaming. `message` gets the
// reason.
int restoreFromTrash(const TrashedItem& item, std::string* message = nullptr);

// The freedesktop Trash folders that may hold an item that was at `path` on the live
// system: the home Trash, then the volume's $topdir/.Trash/UID and $topdir/.Trash-UID.
std::vector<std::string> trashFoldersFor(const std::string& path);

// The Path of a .trashinfo record, percent-decoded; relative paths are returned as
// they are. None when the text is no valid record.
std::optional<std::string> trashInfoPath(const std::string& record);

}  // namespace tw::platform
