// What `journalctl --directory=DIR --vacuum-size=LIMIT` would remove from a journal
// folder, worked out the way journald's vacuum does it, so the scan reports what the
// command then frees: only archived files go (NAME@SEQNUMID-SEQNUM-TIME.journal, and
// NAME@TIME-RANDOM.journal~ left by an unclean shutdown), never an active one or the
// folder; archived files without entries always; then the oldest first until the
// archived files left take at most LIMIT bytes of disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/junk_candidate.h"

namespace tw::platform {

// What vacuum keeps of the archived journal in each folder.
inline constexpr std::int64_t kJournalKeptBytes = 100 * 1024 * 1024;

struct ArchivedJournal {
  std::string name;
  std::int64_t usage = 0;     // allocated bytes
  bool haveSeqnum = false;    // a cleanly archived file; a ".journal~" has none
  std::string seqnumID;       // 32 lower-case hex digits
  std::uint64_t seqnum = 0;
  std::uint64_t realtime = 0; // microseconds; the earliest of the name's time and the file's own times
  bool empty = false;         // holds no entries
};

// The archived file a name stands for (name, sequence and time filled in); none for
// an active file or any other name.
std::optional<ArchivedJournal> parseArchivedJournalName(std::string_view name);

// The names vacuum removes from `files` to keep at most `limit` bytes, in the order
// it removes them.
std::vector<std::string> vacuumBySize(std::vector<ArchivedJournal> files, std::int64_t limit);

// One candidate per journal folder of this machine (/var/log/journal/MACHINE-ID and
// /run/log/journal/MACHINE-ID) from which the vacuum would free something: the folder
// with the bytes that would go and the journalctl command, which needs root.
std::vector<JunkCandidate> journalVacuumCandidates(const LinuxPlaces& places, const ListFolder& list,
                                                   std::int64_t limit = kJournalKeptBytes);

}  // namespace tw::platform
