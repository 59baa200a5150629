// Which shell texts the helper runs as root. A client names a command by sending its
// text, and the helper runs it only when it is, whole and unchanged, one of the root
// commands of the uninstall catalogue installed with the helper, read by the helper
// itself from a file only root can change. Any other text is refused: a process of a
// recorded user can ask for a vendor's uninstall step, never for a command of its own.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tw::helper {

using RootCommands = std::set<std::string>;

// The catalogues the helper reads, in order: the copy recorded when it was installed,
// then the one its package installed in the data folder.
std::vector<std::string> rootCommandCatalogues();

// The root commands of the first of `paths` that is a regular file owned by root,
// writable by nobody else and in folders only root controls, and that decrypts;
// empty when there is none.
RootCommands readRootCommands(const std::vector<std::string>& paths);

}  // namespace tw::helper
