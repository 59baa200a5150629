// Logs that logrotate (or savelog) has rotated away in /var/log and its folders: what
// no program writes to any more. A live log is never one of them.
#pragma once

#include <string_view>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

// True for a rotated log's name: NAME.N or NAME.N.EXT (a number, optionally
// compressed: gz, xz, bz2, zst, lz4, Z), NAME.old, NAME-YYYYMMDD[.EXT] (logrotate's
// dated names). A name whose stem itself ends in a digit (samba's live
// "log.192.168.1.5", a version) is not one.
bool isRotatedLogName(std::string_view name);

// The rotated logs under /var/log, folders included except the journal and services'
// private folders; links are not followed.
std::vector<JunkCandidate> rotatedLogCandidates(const LinuxPlaces& places, const ListFolder& list);

}  // namespace tw::platform
