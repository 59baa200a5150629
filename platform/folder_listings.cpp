/*
 * Keeps folder listings by path and reuses one only while the folder's identity from fstat still
 * matches; otherwise the folder is listed with getdents64 and kept if the total weight stays
 * within the limit. The mutex guards the map and counters but is released during the disk read, so
 * two threads may read one folder at once, and the later one replaces the other's entry.
 */
#include "platform/folder_listings.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/directory_records.h"

namespace tw::platform {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Reads every entry of the open folder from its start; the error number on failure.
int readAll(int fd, std::vector<FolderListings::Entry>& out) {
  // Rewinds first, so a descriptor already read from still yields every entry.
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    const long count = ::syscall(SYS_getdents64, fd, buffer.get(), kBufferSize);
    if (count < 0) return errno;
    if (count == 0) return 0;
    for (long offset = 0; offset < count;) {
      const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer.get() + offset);
      // The record length is taken before the dot check, so a skipped record still advances the
      // offset.
      offset += record->d_reclen;
      const char* name = record->d_name;
      if (isDotOrDotDot(name)) continue;
      out.push_back({std::string(name), record->d_type});
    }
  }
}

}  // namespace

std::shared_ptr<const FolderListings::Listing> FolderListings::read(int fd, const std::string& path, int* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = errno;
    return nullptr;
  }
  const FolderIdentity identity = FolderIdentity::of(st);
  {
    std::lock_guard lock(_mutex);
    if (auto it = _kept.find(path); it != _kept.end() && it->second.identity == identity) return it->second.listing;
  }
  auto listing = std::make_shared<Listing>();
  listing->readStarted = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const int failure = readAll(fd, listing->entries);
  std::lock_guard lock(_mutex);
  ++_foldersRead;
  if (failure != 0) {
    if (error) *error = failure;
    return nullptr;  // not kept: the next reader tries again and meets the error itself
  }
  // A folder counts as one name more, for its path.
  const std::size_t weight = listing->entries.size() + 1;
  auto kept = _kept.find(path);
  // A replaced listing first gives back its weight: with 100 kept, an old listing of 9 entries
  // (weight 10) and a new one of 4 (weight 5), the total becomes 95.
  const std::size_t replaced = kept != _kept.end() ? kept->second.listing->entries.size() + 1 : 0;
  if (_namesKept - replaced + weight <= _maximumNames) {
    _kept[path] = {identity, listing};
    _namesKept = _namesKept - replaced + weight;
  }
  return listing;
}

std::size_t FolderListings::foldersRead() const {
  std::lock_guard lock(_mutex);
  return _foldersRead;
}

}  // namespace tw::platform
