// Reads a file in passes for incremental hashing: the first pass reads one 4 KiB
// block, every later pass up to 1000 blocks, so files that differ early are
// never read further. Between passes the file stays open while the process-wide
// descriptor budget allows (otherwise it is opened again for the next pass).
// Errors are thrown as std::runtime_error with fixed texts.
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
  ~FileReader() { close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads the next pass into `hasher`. Returns true once the whole file is read
  // (and then closes it).
  bool read(MD5& hasher);
  bool completed() const { return offset >= size; }
  // The bytes the next pass reads.
  std::int64_t nextPassBytes() const;
  // Gives the descriptor back early, when no further pass will be read.
  void close();

  Path path;
  std::int64_t size = 0;
  std::int64_t offset = 0;

 private:
  int _fd = -1;
  bool _kept = false;  // the open descriptor counts against the budget
};

}  // namespace dff
