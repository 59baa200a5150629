// apt's cache as `apt-get clean` empties it: the downloaded package archives
// (/var/cache/apt/archives/*.deb) and the two package caches apt rebuilds at its next
// run (pkgcache.bin, srcpkgcache.bin). Never the folders themselves, the archives'
// lock or partial/ (a download under way), and nothing while apt or dpkg holds its
// lock: an install may be about to read an archive.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

std::vector<JunkCandidate> aptCacheCandidates(const LinuxPlaces& places, const ListFolder& list);

// True when another process holds a lock on the file (apt and dpkg lock with fcntl);
// false when there is none or the file cannot be opened to ask.
bool isFileLockHeld(const std::string& path);

}  // namespace tw::platform
