// Installed snaps read from snapd's folders: every revision kept is a squashfs file
// /var/lib/snapd/snaps/NAME_REVISION.snap, and /snap/NAME/current names the one in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/system_tree.h"

namespace tw::platform {

struct SnapRevision {
  std::string name;      // the instance name ("firefox", or "firefox_work" for a parallel install)
  std::string revision;  // "2356", or "x1" for a local install
  std::string file;      // host path of the .snap file
  std::int64_t size = 0; // the file's size, what the revision takes
  bool current = false;
};

// Every revision of every installed snap, by name then revision.
std::vector<SnapRevision> installedSnaps(const SystemTree& tree);

}  // namespace tw::platform
