// apt's own record of what it did (/var/log/apt/history.log and its rotated copies,
// history.log.1, history.log.2.gz, ...): which packages it removed or purged.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/linux/system_tree.h"

namespace tw::platform {

// The package names (architecture dropped) on the "Remove:" and "Purge:" lines of one
// history text.
std::set<std::string> removedPackagesInHistory(std::string_view text);

// The same over every history log of the system, compressed ones included; unreadable
// or damaged logs add nothing.
std::set<std::string> removedPackages(const SystemTree& tree);

}  // namespace tw::platform
