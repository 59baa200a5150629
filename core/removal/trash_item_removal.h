// Removing what lies in one of the user's Trash folders. The Trash is opened and
// checked as when it was listed (OpenTrash: real folders of the user's, a sticky
// shared .Trash), and the item is reached from its items folder's descriptor without
// following a link. An item of the items folder itself takes its info/NAME.trashinfo
// record with it, so no Trash viewer lists what is gone.
#pragma once

#include <optional>
#include <string>

#include "core/removal/tree_removal.h"

namespace tw::removal {

// Removes `path` when it lies in a Trash of the effective user; none when it lies in
// none (it is then an ordinary path). A Trash that fails its checks fails the removal
// with the check's error (ELOOP, EPERM), touching nothing.
std::optional<RemovalResult> removeTrashItem(const std::string& path, const RemovalOptions& options, int* error);

}  // namespace tw::removal
