// Caches of developers' tools in a home: what pip, npm, yarn, cargo, go, gradle,
// maven and the compiler cache ccache download or build again when they need it. A category of its own: a person
// who builds software pays for each removal with downloads and rebuilds.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

// The tools' cache folders that exist (real folders, not links), grouped by tool.
std::vector<JunkCandidate> developerCacheCandidates(const LinuxPlaces& places);

// Every such folder, whether or not it exists, so other categories leave them alone.
std::vector<std::string> developerCacheRoots(const LinuxPlaces& places);

}  // namespace tw::platform
