// Removal as root, written so that a user who can change the tree while we work can
// never redirect us: every step goes through descriptors of folders already opened
// without following links, and a symbolic link is removed, never followed. The walk
// does not enter other file systems mounted inside the tree.
#pragma once

#include <functional>
#include <string>

namespace tw::helper {

enum class RemoveResult { done, failed, interrupted };

struct RemoveOptions {
  bool shred = false;                        // overwrite regular files before unlinking them
  std::function<bool()> shouldStop;          // checked between entries
  std::function<void(const std::string&)> onEntry;  // the path being removed
};

// Removes `path` (a file, a link or a whole folder; absolute paths only). A path that
// no longer exists counts as removed. `*errorOut` receives the error number of the first failure.
RemoveResult removePath(const std::string& path, const RemoveOptions& options, int* errorOut = nullptr);

}  // namespace tw::helper
