#include "dff/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }

 private:
  int _fd;
};

}  // namespace

bool FileReader::read(MD5& hasher) {
  if (offset >= size) return true;
  Descriptor fd(::open(path.cStr(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) throw std::runtime_error("Failed to open file");
  if (::lseek(fd.get(), offset, SEEK_SET) != offset) throw std::runtime_error("Failed to set file position");
  const bool firstPass = offset == 0;
  std::int64_t budget = firstPass ? kBlockSize : kBlockSize * kBlocksPerPass;
  if (!firstPass) ::posix_fadvise(fd.get(), offset, std::min(budget, size - offset), POSIX_FADV_SEQUENTIAL);
  std::uint8_t* buffer = threadBuffer();
  while (budget > 0 && offset < size) {
    // Never past the size measured when the file was listed, even if it has grown.
    auto want = static_cast<std::size_t>(std::min<std::int64_t>({budget, size - offset,
                                                                  static_cast<std::int64_t>(kBufferSize)}));
    ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("Failed to read file");
    hasher.update(buffer, static_cast<std::size_t>(got));
    offset += got;
    budget -= got;
  }
  return offset >= size;
}

}  // namespace dff
