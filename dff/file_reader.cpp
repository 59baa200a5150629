#include "dff/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace dff {

namespace {

// Each hashing thread has its own read buffer. Larger than a block so a 4 MB pass
// costs a few dozen system calls instead of a thousand; the bytes hashed and the
// pass boundaries are those of 4 KiB blocks.
constexpr std::size_t kBufferSize = 256 * 1024;

std::uint8_t* threadBuffer() {
  thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBufferSize]);
  return buffer.get();
}

// How many files may stay open between their passes: a quarter of the
// descriptor limit, at most 256, so the rest of the process never runs short.
std::atomic<int>& openSlots() {
  static std::atomic<int> slots = [] {
    rlimit limit{};
    rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return static_cast<int>(std::min<rlim_t>(256, soft / 4));
  }();
  return slots;
}

std::atomic<std::uint64_t> gBytesRead{0};

bool takeSlot() {
  auto& slots = openSlots();
  int free = slots.load(std::memory_order_relaxed);
  while (free > 0) {
    if (slots.compare_exchange_weak(free, free - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace

std::int64_t FileReader::nextPassBytes() const {
  return std::min(size - offset, offset == 0 ? kBlockSize : kBlockSize * kBlocksPerPass);
}

void FileReader::close() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
  if (_kept) openSlots().fetch_add(1, std::memory_order_relaxed);
  _kept = false;
}

void FileReader::open() {
  // Only the regular file that was listed: a link swapped in since would have its
  // target's content counted under this name (and a FIFO would block the open).
  _fd = ::open(path.cStr(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (_fd < 0) throw std::runtime_error("Failed to open file");
  struct stat info {};
  if (::fstat(_fd, &info) != 0 || !S_ISREG(info.st_mode) || (_stamp && Stamp::of(info) != *_stamp)) {
    close();
    throw std::runtime_error("Failed to open file");
  }
  if (!_stamp) _stamp = Stamp::of(info);
  if (offset > 0) ::posix_fadvise(_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// The bytes read are the file's only if nothing wrote to it, renamed another file
// over it or swapped it for a link since it was listed: its descriptor still shows
// the stamp, and its path still names that file.
void FileReader::checkUnchangedAtEnd() {
  struct stat info {};
  bool unchanged = true;
  if (_fd >= 0) unchanged = ::fstat(_fd, &info) == 0 && _stamp && Stamp::of(info) == *_stamp;
  close();
  unchanged = unchanged && ::lstat(path.cStr(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size &&
              (!_stamp || Stamp::of(info) == *_stamp);
  if (!unchanged) throw std::runtime_error("File changed while it was read");
  if (!_stamp) _stamp = Stamp::of(info);
}

void FileReader::readChunk(std::uint8_t* buffer, std::size_t length) {
  if (_fd < 0) open();
  while (length > 0) {
    ssize_t got = ::pread(_fd, buffer, length, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close();
      throw std::runtime_error("Failed to read file");
    }
    buffer += got;
    offset += got;
    length -= static_cast<std::size_t>(got);
    gBytesRead.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
  }
}

std::uint64_t FileReader::bytesReadInProcess() { return gBytesRead.load(std::memory_order_relaxed); }

bool FileReader::skipPass() {
  offset += nextPassBytes();
  if (offset < size) return false;
  // The digest known is that of the file as it was listed: it holds only if the
  // path still names that file, unchanged, now that its last pass is over.
  checkUnchangedAtEnd();
  return true;
}

void FileReader::readPrefix(MD5& hasher) {
  const std::int64_t end = offset;
  std::uint8_t* buffer = threadBuffer();
  offset = 0;
  while (offset < end) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - offset, static_cast<std::int64_t>(kBufferSize)));
    readChunk(buffer, want);
    hasher.update(buffer, want);
  }
}

bool FileReader::endPass() {
  if (offset >= size) {
    checkUnchangedAtEnd();
    return true;
  }
  if (!_kept && !(_kept = takeSlot())) close();
  return false;
}

bool FileReader::read(MD5& hasher) {
  if (offset >= size) return endPass();
  std::int64_t budget = nextPassBytes();
  std::uint8_t* buffer = threadBuffer();
  while (budget > 0) {
    // Never past the size measured when the file was listed, even if it has grown.
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(budget, static_cast<std::int64_t>(kBufferSize)));
    readChunk(buffer, want);
    hasher.update(buffer, want);
    budget -= static_cast<std::int64_t>(want);
  }
  return endPass();
}

}  // namespace dff
