#include "platform/file_overwrite.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tw::platform {
namespace {

struct Pass {
  int fd;
  const std::function<bool()>& shouldStop;
  char* buffer;
  off_t unflushedFrom = -1;  // start of the written range not yet flushed

  bool stopRequested() const { return shouldStop && shouldStop(); }

  // Writes back what was written since the last flush and waits for it, so the data
  // waiting for the disk stays within one batch. Only a bound on waiting: a file
  // system that cannot do it is synced whole at the end of the pass.
  void flush(off_t upTo) {
    if (unflushedFrom < 0 || upTo <= unflushedFrom) return;
    const off_t from = unflushedFrom;
    unflushedFrom = -1;
    ::sync_file_range(fd, from, upTo - from,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }

  OverwriteResult range(off_t from, off_t to) {
    while (from < to) {
      if (stopRequested()) return OverwriteResult::stopped;
      const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(to - from, kOverwriteChunk));
      std::size_t filled = 0;
      while (filled < chunk) {
        const ssize_t n = ::getrandom(buffer + filled, chunk - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return OverwriteResult::failed;
        filled += static_cast<std::size_t>(n);
      }
      std::size_t written = 0;
      while (written < chunk) {
        const ssize_t n = ::pwrite(fd, buffer + written, chunk - written, from + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (n == 0) errno = EIO;
          return OverwriteResult::failed;
        }
        written += static_cast<std::size_t>(n);
      }
      if (unflushedFrom < 0) unflushedFrom = from;
      from += static_cast<off_t>(chunk);
      if (from - unflushedFrom >= kOverwriteFlushBatch) flush(from);
    }
    flush(to);
    return OverwriteResult::done;
  }
};

}  // namespace

OverwriteResult overwriteFileData(int fd, int passes, const std::function<bool()>& shouldStop) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return OverwriteResult::failed;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return OverwriteResult::failed;
  }
  auto buffer = std::make_unique<char[]>(kOverwriteChunk);
  Pass pass{fd, shouldStop, buffer.get()};
  for (int round = 0; round < passes; ++round) {
    off_t offset = 0;
    while (offset < st.st_size) {
      off_t data = ::lseek(fd, offset, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // no data after `offset`
        return OverwriteResult::failed;
      }
      if (data >= st.st_size) break;
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole < 0 || hole > st.st_size) hole = st.st_size;
      const OverwriteResult result = pass.range(data, hole);
      if (result != OverwriteResult::done) return result;
      offset = hole;
    }
    // The pass is on the disk before the next one starts.
    if (::fdatasync(fd) != 0) return OverwriteResult::failed;
  }
  return OverwriteResult::done;
}

}  // namespace tw::platform
