// Reads a file in passes for incremental hashing: the first pass reads one 4 KiB
// block, every later pass up to 1000 blocks, so files that differ early are
// never read further. Between passes the file stays open while the process-wide
// descriptor budget allows (otherwise it is opened again for the next pass).
// Only the file that was listed is read: every open checks that the descriptor is
// a regular file with the listed stamp (device, inode, length and times), and the
// last pass ends only if the file is still unchanged and its path still names it,
// so a file written, replaced or swapped for a link while it was read is never
// taken for what it was. Errors are thrown as std::runtime_error with fixed texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include <optional>

#include "dff/items.h"
#include "dff/md5.h"
#include "dff/path.h"

namespace dff {

class FileReader {
 public:
  static constexpr std::int64_t kBlockSize = 4096;
  static constexpr std::int64_t kBlocksPerPass = 1000;

  // `stamp`: the file as it was listed; without one, the file as first opened.
  FileReader(Path path, std::int64_t size, std::optional<Stamp> stamp = std::nullopt)
      : path(std::move(path)), size(size), _stamp(stamp) {}
  ~FileReader() { close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads the next pass into `hasher`. Returns true once the whole file is read
  // (and then closes it).
  bool read(MD5& hasher);
  // Reads exactly `length` bytes at the offset into `buffer` (opening the file
  // when needed) and advances; a pass is then ended with endPass(). The caller
  // keeps `length` within nextPassBytes().
  void readChunk(std::uint8_t* buffer, std::size_t length);
  // After a pass read in chunks: closes the file when it is complete or when the
  // descriptor budget has no room to keep it open. Returns completed(); throws when
  // the complete file changed while it was read or its path no longer names it.
  bool endPass();
  bool completed() const { return offset >= size; }
  // The bytes the next pass reads.
  std::int64_t nextPassBytes() const;
  // Moves past the next pass without reading it: its digest is known for the file
  // as it was listed. Returns completed(); after the last pass it throws, as
  // endPass() does, when the file is no longer as it was listed.
  bool skipPass();
  // Feeds every byte before the offset into `hasher` (after passes skipped), leaving
  // the offset where it is.
  void readPrefix(MD5& hasher);
  // Bytes read from files by every reader of the process so far.
  static std::uint64_t bytesReadInProcess();
  // Gives the descriptor back early, when no further pass will be read.
  void close();
  // The stamp the content was read under (known once the file was opened).
  const std::optional<Stamp>& stamp() const { return _stamp; }

  Path path;
  std::int64_t size = 0;
  std::int64_t offset = 0;

 private:
  void open();
  void checkUnchangedAtEnd();

  int _fd = -1;
  bool _kept = false;  // the open descriptor counts against the budget
  std::optional<Stamp> _stamp;
};

}  // namespace dff
