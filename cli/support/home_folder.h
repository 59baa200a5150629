// Which home folder a command works on. With --home, that folder. With --root and no
// --home, the prepared volume's only user folder (ROOT/Users/NAME, or ROOT/home/NAME
// in a Linux tree; hidden folders and "Shared" aside), and the root itself when it has
// none or several, so a command pointed at a prepared tree never reads the real home.
// Otherwise $HOME.
#pragma once

#include <string>

#include "cli/support/command.h"
#include "cli/support/path_display.h"

namespace tw::cli {

// The home folder for `options`, as an absolute path without a trailing slash.
std::string resolveHomeFolder(const CommonOptions& options);

// Makes an absolute, lexically normal path of `path` (relative to the working folder),
// without a trailing slash ("/" stays "/"). Symbolic links are left as they are.
std::string absolutePath(const std::string& path);

// How reports show paths under `options`, once applyCommonOptionsAndHome() has set the
// home folder: "~/…" inside it, volume paths under --root.
PathDisplay pathDisplayFor(const CommonOptions& options);

// `path` made absolute with every symbolic link in it resolved, for a folder a command
// works inside (--root, --home): what the scans then report names no link on the way,
// which the removal of reported paths refuses to follow. The lexical absolute path
// when it does not exist.
std::string resolveAllLinks(const std::string& path);

// `path` made absolute with the folder holding its last component resolved as the
// kernel resolves it (links, and ".." after a link, followed, as rm and the shell name
// it); the last component is kept as it stands, never followed. The lexical absolute
// path when that folder does not exist.
std::string resolveFolderLinks(const std::string& path);

// applyCommonOptions() followed by setting the library's home to resolveHomeFolder().
// Returns false (after printing why) when a folder does not exist.
bool applyCommonOptionsAndHome(const CommonOptions& options);

}  // namespace tw::cli
