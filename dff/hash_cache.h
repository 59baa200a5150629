// What the duplicate search learnt about files, kept between searches: each file's
// digest after every hashing pass it went through, and the sample its image hash is
// made from (or that it is no image). An entry belongs to one file as it was: its
// device, inode, length and modification and change times to the nanosecond; a file
// that differs in any of them is read afresh, and its entry replaced.
//
// The cache is an SQLite file in a private folder of the user's (made 0700, the file
// 0600, neither through a link), so no one else can plant answers in it; each entry
// carries a checksum, and a damaged file is removed and made again. Several
// processes may use it at once (write-ahead log; a writer that waits too long drops
// its writes, which only costs a later search some reading). It is kept under a size
// bound by forgetting the entries used least recently.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dff/hash_value.h"
#include "dff/image_hash.h"
#include "dff/items.h"

namespace tw::platform {
class PrivateFolder;
}

namespace dff {

class SqliteDatabase;
class SqliteStatement;

struct HashCacheOptions {
  // The file is kept under this size, its least recently used entries forgotten.
  std::int64_t maxBytes = 64 * 1024 * 1024;
  // A file changed this little before the search began may still be changing
  // within its file system's time resolution: it is not remembered.
  std::int64_t settledNanoseconds = 3'000'000'000;
};

class HashCache {
 public:
  using Options = HashCacheOptions;

  // The cache in the folder `name` of `base` (see platform::PrivateFolder); none
  // when it cannot be used.
  static std::shared_ptr<HashCache> open(const std::string& base, const std::string& name = "tidewell",
                                         Options options = Options());
  // $XDG_CACHE_HOME (when absolute), else ~/.cache.
  static std::string defaultBase();

  ~HashCache();
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  // The digests after each pass of the file with this stamp (empty when unknown),
  // for many files in one read.
  std::vector<std::vector<HashValue>> digests(const std::vector<Stamp>& stamps);
  // The image sample of each file: none when unknown, an empty sample (no pixels)
  // when it is known to be no image or unreadable.
  std::vector<std::optional<ImageSample>> images(const std::vector<Stamp>& stamps);

  // Remembered, and written by flush(). Only files whose times lie settled before
  // `searchStart` (nanoseconds since the epoch) are remembered.
  void rememberDigests(const Stamp& stamp, const std::vector<HashValue>& passes, std::int64_t searchStart);
  void rememberImage(const Stamp& stamp, const ImageSample& sample, std::int64_t searchStart);
  // Writes what was remembered in one transaction, and keeps the file under its bound.
  void flush();

  // The file the cache lives in.
  const std::string& path() const { return _path; }

 private:
  struct Entry;
  HashCache(std::unique_ptr<tw::platform::PrivateFolder> folder, std::unique_ptr<SqliteDatabase> db, std::string path,
            Options options);
  std::vector<std::optional<Entry>> entries(const std::vector<Stamp>& stamps);
  std::vector<std::optional<Entry>> readAll(const std::vector<Stamp>& stamps);
  std::optional<Entry> entryOf(const SqliteStatement& row, const Stamp& stamp);
  void noteFailure(bool corrupt);
  bool settled(const Stamp& stamp, std::int64_t searchStart) const;

  std::unique_ptr<tw::platform::PrivateFolder> _folder;
  std::unique_ptr<SqliteDatabase> _db;
  std::unique_ptr<SqliteStatement> _scan;  // prepared once
  std::string _path;
  Options _options;
  std::int64_t _today;
  std::mutex _mutex;
  std::vector<Entry> _pending;
  std::vector<Stamp> _touched;  // read entries last used before today
  bool _broken = false;         // damaged: not used any more, removed when closed
};

}  // namespace dff
