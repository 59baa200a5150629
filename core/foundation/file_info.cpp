/*
 * Classifies lstat modes and sums the allocated size of a folder tree with fts. Both public size
 * functions share one walk template and differ only in their stop test.
 */
#include "core/foundation/file_info.h"

#include <fts.h>

namespace tw {

int getFileInfo(const char* path, struct stat* buffer) {
  if (!path || !buffer) return -1;
  return lstat(path, buffer) == 0 ? 0 : -1;
}

bool isFolder(mode_t mode) { return (mode & 0xF000) == 0x4000; }

bool isSymbolicLink(mode_t mode) { return (mode & 0xF000) == 0xA000; }

bool isSpecialFile(mode_t mode) {
  switch (mode & 0xF000) {
    case 0x1000:  // FIFO
    case 0x2000:  // character device
    case 0x6000:  // block device
    case 0xC000:  // socket
      return true;
    default:
      return false;
  }
}

namespace {

template <class ShouldStop>
std::int64_t walk(const char* path, ShouldStop&& shouldStop, int* errorOut) {
  if (!path) return 0;
  char* roots[] = {const_cast<char*>(path), nullptr};
  FTS* fts = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (!fts) return 0;
  std::int64_t total = 0;
  while (FTSENT* entry = fts_read(fts)) {
    // Tested before the entry is counted, so a stop drops the entry just read.
    if (shouldStop()) break;
    switch (entry->fts_info) {
      case FTS_D:
        // The folder's descendants are skipped, and the fixed size stands in for all of them.
        if (entry->fts_statp->st_nlink == kSaturatedLinkCount) {
          fts_set(fts, entry, FTS_SKIP);
          total += kSaturatedFolderSize;
        }
        break;
      case FTS_F:
        total += static_cast<std::int64_t>(entry->fts_statp->st_blocks) * 512;
        break;
      default:
        // Only the last nonzero error survives; earlier ones are overwritten.
        if (entry->fts_errno != 0 && errorOut) *errorOut = entry->fts_errno;
        break;
    }
  }
  fts_close(fts);
  return total;
}

}  // namespace

std::int64_t GetDirectorySize(const char* path, const std::atomic<bool>* stopFlag, int* errorOut) {
  return walk(path, [stopFlag] { return stopFlag && stopFlag->load(std::memory_order_relaxed); }, errorOut);
}

std::int64_t getDirectorySizeChecking(const char* path, const std::function<bool()>& shouldStop,
                                      int* errorOut, unsigned checkEvery) {
  // Zero would divide by zero in the modulo below, so it becomes one, which checks every entry.
  if (checkEvery == 0) checkEvery = 1;
  unsigned count = 0;
  bool stopped = false;
  return walk(
      path,
      [&] {
        // The test runs on entries 1, checkEvery+1, 2*checkEvery+1 and so on (1, 257, 513 for
        // 256); once it returns true the result sticks and shouldStop is not called again.
        if (!stopped && shouldStop && count++ % checkEvery == 0) stopped = shouldStop();
        return stopped;
      },
      errorOut);
}

}  // namespace tw
