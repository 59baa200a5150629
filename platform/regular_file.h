// Reading a small file that a scan comes across: only a regular file of sane size is
// read, and it is opened non-blocking, so a FIFO, a device or a socket planted where a
// property list or a package record is expected can never hold the scan up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tw::platform {

// The whole content of `path` (a symbolic link is followed), or none when it is not a
// regular file, is larger than `maxSize` bytes, or cannot be read.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize);

}  // namespace tw::platform
