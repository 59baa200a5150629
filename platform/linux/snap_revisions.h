// Snap revisions that are kept but not in use: snapd keeps earlier revisions of each
// snap (/var/lib/snapd/snaps/NAME_REVISION.snap) beside the current one
// (/snap/NAME/current names it), to revert to. `snap remove --revision=REV NAME`
// removes one with its data; snapd refuses the current revision.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

struct SnapFileName {
  std::string instance;  // "firefox", or "firefox_work" for a parallel install
  std::string revision;  // "3026", or "x1" for one installed from a file
};

// The snap and revision a file of snapd's store is named for; none for another name,
// or for an instance name snapd would not give.
std::optional<SnapFileName> parseSnapFileName(std::string_view name);

// One candidate per revision that is not current, with the command that removes it
// (root's). A snap whose current revision cannot be told offers nothing.
std::vector<JunkCandidate> snapRevisionCandidates(const LinuxPlaces& places, const ListFolder& list);

}  // namespace tw::platform
