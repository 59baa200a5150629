// Parsers that read from a path get the fuzz input through a file in a private
// temporary folder, made once per process and removed at exit.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::fuzz {

inline const std::string& scratchFolder() {
  // Never destroyed: the exit handler below still reads it.
  static const std::string& folder = *new std::string([] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tw-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return pattern;
  }());
  return folder;
}

// Writes `size` bytes to `relative` under the scratch folder (parents created) and
// returns its path.
inline std::string writeInput(const std::string& relative, const std::uint8_t* data, std::size_t size) {
  const std::string path = scratchFolder() + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace tw::fuzz
