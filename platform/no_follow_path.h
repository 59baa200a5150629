// Opening the folders on a path one component at a time, never following a symbolic
// link: what removes or changes a path it was given (the user-side remover, the root
// helper, the Trash) reaches it this way, so a folder on the way swapped for a link
// by someone else leads nowhere. Each step is an openat(O_NOFOLLOW | O_DIRECTORY) from
// the folder opened before it; no path is looked up twice.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// Opens the folder `relative` names below the open folder `base` ("a/b/c"; empty
// slashes and "." are skipped, an empty `relative` opens `base` itself again).
// -1 with errno set otherwise: ELOOP when a component is a symbolic link, EINVAL for
// "..", ENOTDIR, ENOENT, EACCES as the kernel says.
int openFolderNoFollow(int base, std::string_view relative);

// Opens the folder that holds the last component of the absolute `path`, from "/",
// the same way; `name` receives the last component. -1 with errno set otherwise:
// EINVAL for a relative path, a ".." component or "/" itself, ELOOP for a link on
// the way.
int openParentNoFollow(const std::string& path, std::string& name);

}  // namespace tw::platform
