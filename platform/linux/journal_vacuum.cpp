/*
 * Works out which archived journal files `journalctl --vacuum-size` would remove from this
 * machine's journal folders, and how many bytes that frees. journalVacuumCandidates reads the
 * machine ID, lists each journal folder and parses each regular file's name with
 * parseArchivedJournalName. It then fills in each file's allocated size, whether its header counts
 * no entries, and its earliest known time. vacuumBySize takes that list, drops the empty files
 * first and then the oldest until the rest fit the limit. Each folder that loses something yields
 * one candidate: the summed usage of the removed files and the journalctl command with the limit
 * written by sizeArgument.
 */
#include "platform/linux/journal_vacuum.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace tw::platform {
namespace {

// Where the entry count sits in a journal file's header (the header's layout is fixed
// by the journal file format).
constexpr off_t kEntryCountOffset = 152;

// True only for a non-empty run of 0-9 and a-f; upper-case hex is rejected, as the journal names
// and the machine ID are matched in lower case.
bool isLowerHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Only exactly 16 digits are accepted, so the value always fits in 64 bits without overflow; for
// example "000000000000001f" gives 31.
std::optional<std::uint64_t> hex64(std::string_view text) {
  if (text.size() != 16 || !isLowerHex(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return value;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::uint64_t microseconds(const struct timespec& time) {
  // A time at or before the epoch counts as unknown (0), which consider() ignores; for example 2 s
  // and 500000000 ns give 2500000 µs.
  if (time.tv_sec <= 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(time.tv_nsec) / 1000;
}

// The file's own times can say it is older than its name does; its creation time is
// read from the file system or from the attribute journald keeps it in.
std::uint64_t earliestTime(int folder, const std::string& name, const struct stat& st, std::uint64_t fromName) {
  std::uint64_t earliest = fromName;
  auto consider = [&](std::uint64_t time) {
    // Only known, earlier times lower the result, so the name's time is kept when no file time
    // beats it.
    if (time > 0 && time < earliest) earliest = time;
  };
  consider(microseconds(st.st_ctim));
  consider(microseconds(st.st_atim));
  consider(microseconds(st.st_mtim));
  struct statx sx {};
  // The birth time counts only when the file system reports it in the mask; AT_SYMLINK_NOFOLLOW
  // gives the times of a link itself, never of its target.
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) &&
      sx.stx_btime.tv_sec > 0) {
    consider(static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1'000'000 + sx.stx_btime.tv_nsec / 1000);
  }
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    std::uint64_t stored = 0;
    // The attribute is read as 8 little-endian bytes; a missing attribute, a short value or an
    // open failure simply adds nothing.
    if (::fgetxattr(fd, "user.crtime_usec", &stored, sizeof stored) == sizeof stored) consider(le64toh(stored));
    ::close(fd);
  }
  return earliest;
}

// A file whose header counts no entries; one that cannot be read is not taken for empty.
bool holdsNoEntries(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Starts at 1 so that a failed or short read can never be taken for a count of zero.
  std::uint64_t count = 1;
  const bool empty = ::pread(fd, &count, sizeof count, kEntryCountOffset) == sizeof count && le64toh(count) == 0;
  ::close(fd);
  return empty;
}

// A size as journalctl reads it (suffixes to the base of 1024).
std::string sizeArgument(std::int64_t bytes) {
  // For example 104857600 gives "100M" and 2048 gives "2K", while 1536 and any zero or negative
  // value are written as plain bytes.
  if (bytes > 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + "M";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + "K";
  return std::to_string(bytes);
}

std::optional<std::string> machineID(const LinuxPlaces& places) {
  std::ifstream in(places.system("/etc/machine-id"));
  std::string id;
  // Only the first whitespace-separated token counts, and it must be 32 lower-case hex digits;
  // otherwise no folder is looked at.
  if (!(in >> id) || id.size() != 32 || !isLowerHex(id)) return std::nullopt;
  return id;
}

}  // namespace

std::optional<ArchivedJournal> parseArchivedJournalName(std::string_view name) {
  ArchivedJournal file;
  file.name = std::string(name);
  if (endsWith(name, ".journal")) {
    // PREFIX@SEQNUMID(32)-SEQNUM(16)-REALTIME(16).journal
    const std::size_t tail = 1 + 32 + 1 + 16 + 1 + 16 + 8;
    // The fixed tail is 75 characters: '@' at 0, the ID at 1-32, '-' at 33, the seqnum at 34-49,
    // '-' at 50, the time at 51-66 and ".journal" at 67-74. The prefix before it is not checked,
    // and an active "system.journal" fails because it has no such tail.
    if (name.size() < tail) return std::nullopt;
    const std::string_view rest = name.substr(name.size() - tail);
    if (rest[0] != '@' || rest[33] != '-' || rest[50] != '-') return std::nullopt;
    auto seqnum = hex64(rest.substr(34, 16));
    auto realtime = hex64(rest.substr(51, 16));
    if (!isLowerHex(rest.substr(1, 32)) || !seqnum || !realtime) return std::nullopt;
    // Only a cleanly archived name carries a sequence; the ".journal~" branch leaves haveSeqnum
    // false.
    file.haveSeqnum = true;
    file.seqnumID = std::string(rest.substr(1, 32));
    file.seqnum = *seqnum;
    file.realtime = *realtime;
    return file;
  }
  if (endsWith(name, ".journal~")) {
    // PREFIX@REALTIME(16)-RANDOM(16).journal~
    const std::size_t tail = 1 + 16 + 1 + 16 + 9;
    // This tail is 43 characters: '@' at 0, the time at 1-16, '-' at 17, the random part at 18-33
    // and ".journal~" at 34-42.
    if (name.size() < tail) return std::nullopt;
    const std::string_view rest = name.substr(name.size() - tail);
    if (rest[0] != '@' || rest[17] != '-') return std::nullopt;
    auto realtime = hex64(rest.substr(1, 16));
    // The random part must be valid hex, but it is not kept.
    if (!realtime || !hex64(rest.substr(18, 16))) return std::nullopt;
    file.realtime = *realtime;
    return file;
  }
  return std::nullopt;
}

std::vector<std::string> vacuumBySize(std::vector<ArchivedJournal> files, std::int64_t limit) {
  std::vector<std::string> removed;
  // Only non-empty files count toward the sum, because empty ones are removed whatever the limit
  // and never reduce it.
  std::int64_t sum = 0;
  std::vector<ArchivedJournal> kept;
  for (auto& file : files) {
    if (file.empty) {
      removed.push_back(file.name);  // removed whatever the limit
      continue;
    }
    sum += file.usage;
    kept.push_back(std::move(file));
  }
  // Oldest first: by sequence number within one sequence, else by time, then by
  // sequence identifier, then by name.
  std::sort(kept.begin(), kept.end(), [](const ArchivedJournal& a, const ArchivedJournal& b) {
    // Within one sequence the seqnum orders files even when the times disagree; across sequences
    // the earliest time decides.
    if (a.haveSeqnum && b.haveSeqnum && a.seqnumID == b.seqnumID) return a.seqnum < b.seqnum;
    if (a.realtime != b.realtime) return a.realtime < b.realtime;
    if (a.haveSeqnum && b.haveSeqnum && a.seqnumID != b.seqnumID) return a.seqnumID < b.seqnumID;
    return a.name < b.name;
  });
  for (const auto& file : kept) {
    // For example, with a limit of 100 MiB and kept files of 60, 50 and 40 MiB, oldest first, the
    // sum of 150 MiB exceeds the limit, so the 60 MiB file goes; 90 MiB is then within the limit
    // and the loop stops.
    if (sum <= limit) break;
    removed.push_back(file.name);
    sum -= file.usage;
  }
  return removed;
}

std::vector<JunkCandidate> journalVacuumCandidates(const LinuxPlaces& places, const ListFolder& list,
                                                   std::int64_t limit) {
  std::vector<JunkCandidate> found;
  const auto id = machineID(places);
  if (!id) return found;
  // The persistent and then the volatile folder; systemFolder is the path journalctl is given, and
  // folder is the same path on the host.
  for (const char* base : {"/var/log/journal/", "/run/log/journal/"}) {
    const std::string systemFolder = base + *id;
    const std::string folder = places.system(systemFolder);
    auto entries = list(folder);
    if (!entries) continue;
    // The folder is opened once so that every stat, read and attribute lookup below is relative to
    // it; a link in its place is not followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    std::vector<ArchivedJournal> archived;
    for (const auto& entry : *entries) {
      if (entry.kind != ListedEntry::Kind::file) continue;
      auto file = parseArchivedJournalName(entry.name);
      struct stat st {};
      // Names that do not parse, and entries that are no longer regular files when stat'ed again,
      // are skipped.
      if (!file || ::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      // st_blocks counts 512-byte units, so this is the space allocated on disk, not the apparent
      // length.
      file->usage = static_cast<std::int64_t>(st.st_blocks) * 512;
      file->empty = holdsNoEntries(fd, entry.name);
      file->realtime = earliestTime(fd, entry.name, st, file->realtime);
      archived.push_back(std::move(*file));
    }
    ::close(fd);
    std::int64_t freed = 0;
    // A copy is passed because archived is still needed to add up the usage of the removed names.
    const auto removed = vacuumBySize(archived, limit);
    for (const auto& file : archived) {
      if (std::find(removed.begin(), removed.end(), file.name) != removed.end()) freed += file.usage;
    }
    if (removed.empty()) continue;
    // The command carries the limit, not the bytes freed; the fields are path, command, size
    // freed, group, needsRoot and folder.
    found.push_back({folder, {"journalctl", "--directory=" + systemFolder, "--vacuum-size=" + sizeArgument(limit)}, freed,
                     "journal", true, true});
  }
  return found;
}

}  // namespace tw::platform
