// The user's own folders (the XDG user directories: Desktop, Documents, Downloads,
// Music, Pictures, Public, Templates, Videos) as ~/.config/user-dirs.dirs names them,
// the usual names where it does not. What lies in them is the person's, never an
// application's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/system_tree.h"

namespace tw::platform {

// Host paths; the home folder itself is never one of them.
std::vector<std::string> userDocumentFolders(const SystemTree& tree, const std::string& home);

// The folders named by the text of a user-dirs.dirs file (lines XDG_NAME_DIR="$HOME/x"
// or "/absolute"), as host paths.
std::vector<std::string> parseUserDirs(std::string_view text, const SystemTree& tree, const std::string& home);

// The folders that give the home its shape and hold every application's files: the
// home itself, .config, .cache, .local, .local/share, .local/state, .local/bin, .var,
// .var/app and snap. What is in them may belong to an application; they never do.
std::vector<std::string> homeStructureFolders(const std::string& home);

// True when `path` is one of `folders`, lies inside one, or holds one.
bool touchesFolders(std::string_view path, const std::vector<std::string>& folders);
// True when `path` is one of `folders` or holds one.
bool holdsFolders(std::string_view path, const std::vector<std::string>& folders);

}  // namespace tw::platform
