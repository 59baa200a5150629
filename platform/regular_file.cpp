#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tw::platform {

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize) {
  // Looked at before opening: opening some devices has effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > maxSize) return std::nullopt;

  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  // The entry may have been swapped since: what counts is what was opened.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= maxSize) {
    // One byte more than the file holds, so the end shows without growing the buffer.
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    bool failed = false;
    for (;;) {
      if (filled == data.size()) {
        if (data.size() > maxSize) {
          failed = true;  // grew past the limit while being read
          break;
        }
        data.resize(std::min(maxSize + 1, data.size() + 4096));
      }
      const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (!failed && filled <= maxSize) {
      data.resize(filled);
      content = std::move(data);
    }
  }
  ::close(fd);
  return content;
}

}  // namespace tw::platform
