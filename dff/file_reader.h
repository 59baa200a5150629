// Reads a file in passes for incremental hashing: the first pass reads one 4 KiB
// block, every later pass up to 1000 blocks, so files that differ early are
// never read further. Errors are thrown as std::runtime_error with fixed texts.
#pragma once

#include <cstdint>

#include "dff/md5.h"
#include "dff/path.h"

namespace dff {

class FileReader {
 public:
  static constexpr std::int64_t kBlockSize = 4096;
  static constexpr std::int64_t kBlocksPerPass = 1000;

  FileReader(Path path, std::int64_t size) : path(std::move(path)), size(size) {}

  // Reads the next pass into `hasher`. Returns true once the whole file is read.
  bool read(MD5& hasher);
  bool completed() const { return offset >= size; }

  Path path;
  std::int64_t size = 0;
  std::int64_t offset = 0;
};

}  // namespace dff
