/*
 * Keeps a persistent SQLite cache of per-file results, keyed by device and inode, so later
 * searches can reuse the pass digests and image samples of unchanged files. Lookups go through
 * entries(), which reads every requested stamp in one read transaction using readAll's ordered
 * scan. A row counts only when its stored stamp matches, its checksum agrees and its blobs decode.
 * New results wait in _pending, and rows read on an earlier day wait in _touched; flush() writes
 * both in one write transaction, merged with what the table already holds, then trims the file
 * when it grows past maxBytes. A corrupt database sets _broken, after which lookups return nothing
 * and the destructor deletes the files.
 */
#include "dff/hash_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "dff/sqlite_database.h"
#include "platform/locations.h"
#include "platform/private_folder.h"

namespace dff {

namespace {

// Bumped whenever what an entry means changes (the hashing passes, the image
// sample's decoding): a cache of another version is started afresh.
constexpr std::int64_t kVersion = 1;
// SQLite adds -wal and -shm files beside this name in WAL mode, and removeDatabase deletes those
// too.
constexpr const char* kFileName = "hashes.sqlite";
// This is how long a statement waits for another connection's lock before failing as busy.
constexpr int kBusyMilliseconds = 2000;

// Each row holds one file keyed by (device, inode). The stamp fields tell whether the row still
// describes the file, either result blob may be NULL, and `used` records the day the row was last
// used. The index on `used` lets flush find the least recently used rows.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS files ("
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,"
    " modified INTEGER NOT NULL, changed INTEGER NOT NULL,"
    " digests BLOB, image BLOB, used INTEGER NOT NULL, checksum INTEGER NOT NULL,"
    " PRIMARY KEY (device, inode)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS files_used ON files (used);";

// Whole days since the epoch are the unit of the `used` column, so a row is touched at most once a
// day.
std::int64_t today() { return static_cast<std::int64_t>(std::time(nullptr)) / 86400; }

// The pass digests are stored back to back. decodeDigests reads them back 16 bytes at a time and
// rejects any length that is not a multiple of 16.
std::string encodeDigests(const std::vector<HashValue>& passes) {
  std::string bytes;
  for (const auto& digest : passes) bytes.append(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size());
  return bytes;
}

std::optional<std::vector<HashValue>> decodeDigests(std::string_view bytes) {
  if (bytes.size() % 16 != 0) return std::nullopt;
  std::vector<HashValue> passes(bytes.size() / 16);
  for (std::size_t i = 0; i < passes.size(); ++i) std::memcpy(passes[i].bytes.data(), bytes.data() + i * 16, 16);
  return passes;
}

// An empty sample: no image. Otherwise a mark, the pixels, and the capture time
// when there is one.
std::string encodeImage(const ImageSample& sample) {
  // A single zero byte is the cached answer "no image". It differs from a NULL column, which means
  // no sample is known for the row.
  if (sample.pixels.empty()) return std::string(1, '\0');
  std::string bytes(1, '\1');
  bytes.append(reinterpret_cast<const char*>(sample.pixels.data()), sample.pixels.size());
  if (sample.dateTimeOriginal) bytes.append(1, '\1').append(*sample.dateTimeOriginal);
  else bytes.append(1, '\0');
  return bytes;
}

std::optional<ImageSample> decodeImage(std::string_view bytes) {
  constexpr std::size_t kPixels = kImageHashWidth * kImageHashHeight;
  if (bytes == std::string_view("\0", 1)) return ImageSample{};
  // With N pixels, an undated sample is exactly N + 2 bytes, and a dated one is N + 2 plus the
  // date text. A date mark other than 0 or 1, or a 0 mark followed by extra bytes, is rejected.
  if (bytes.size() < 2 + kPixels || bytes[0] != '\1') return std::nullopt;
  ImageSample sample;
  sample.pixels.assign(bytes.begin() + 1, bytes.begin() + 1 + kPixels);
  const char dated = bytes[1 + kPixels];
  if (dated == '\1') sample.dateTimeOriginal = std::string(bytes.substr(2 + kPixels));
  else if (dated != '\0' || bytes.size() != 2 + kPixels) return std::nullopt;
  return sample;
}

}  // namespace

// Holds one file's cached results: digests are empty when none are known, and image is nullopt
// when no sample is known.
struct HashCache::Entry {
  Stamp stamp;
  std::vector<HashValue> digests;
  std::optional<ImageSample> image;
};

namespace {

// Guards each row against damage the database itself would not notice (a flipped
// bit in a digest would make two different files look alike): 64-bit FNV-1a over
// the row's key and values.
class Checksum {
 public:
  void add(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) _value = (_value ^ bytes[i]) * 0x100000001b3ull;
  }
  template <class T>
  void addValue(const T& value) {
    // Hashes the value's in-memory bytes, so the result depends on the machine's byte order and
    // type sizes.
    add(&value, sizeof value);
  }
  // The value is reinterpreted as signed so that it fits an SQLite integer column.
  std::int64_t value() const { return static_cast<std::int64_t>(_value); }

 private:
  std::uint64_t _value = 0xcbf29ce484222325ull;
};

std::int64_t checksum(const Stamp& stamp, std::optional<std::string_view> digests, std::optional<std::string_view> image) {
  Checksum sum;
  sum.addValue(stamp.device);
  sum.addValue(stamp.inode);
  sum.addValue(stamp.size);
  sum.addValue(stamp.modified);
  sum.addValue(stamp.changed);
  for (const auto& blob : {digests, image}) {
    // Each blob is preceded by its length, with -1 for NULL. As a result, a NULL column, an empty
    // blob and bytes moved from one blob to the other all give different inputs.
    sum.addValue(blob ? static_cast<std::int64_t>(blob->size()) : std::int64_t{-1});
    if (blob) sum.add(blob->data(), blob->size());
  }
  return sum.value();
}

std::unique_ptr<SqliteDatabase> openDatabase(const std::string& path) {
  auto db = std::make_unique<SqliteDatabase>(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, "Failed to open DB");
  ::sqlite3_busy_timeout(db->get(), kBusyMilliseconds);
  std::int64_t version = 0;
  {
    SqliteStatement query(*db, "PRAGMA user_version");
    // A fresh file reads 0, which differs from kVersion, so it receives the schema.
    if (query.step()) version = query.integer(0);
  }
  if (version != kVersion) {
    // New, or of another version: started afresh. Incremental vacuum must be
    // chosen before the first table exists.
    db->execute("PRAGMA auto_vacuum = INCREMENTAL");
    // The drop, the create and the version bump commit together, so no reader sees the new version
    // without its table.
    db->execute("BEGIN IMMEDIATE");
    db->execute("DROP TABLE IF EXISTS files");
    db->execute(kSchema);
    db->execute(("PRAGMA user_version = " + std::to_string(kVersion)).c_str());
    db->execute("COMMIT");
  }
  // WAL lets other connections keep reading while flush writes. With NORMAL synchronous mode, a
  // crash can lose the latest commits but leaves the file consistent.
  db->execute("PRAGMA journal_mode = WAL");
  db->execute("PRAGMA synchronous = NORMAL");
  // A first look at the data: a file that is not a database fails here.
  SqliteStatement probe(*db, "SELECT COUNT(*) FROM (SELECT 1 FROM files LIMIT 1)");
  probe.step();
  return db;
}

void removeDatabase(const tw::platform::PrivateFolder& folder) {
  // All three files go, so a fresh database never starts beside the old one's journal files.
  for (const char* suffix : {"", "-wal", "-shm"}) folder.removeFile(std::string(kFileName) + suffix);
}

}  // namespace

std::string HashCache::defaultBase() {
  // A relative or empty XDG_CACHE_HOME is ignored in favour of ~/.cache.
  const char* base = std::getenv("XDG_CACHE_HOME");
  if (base && base[0] == '/') return base;
  return tw::platform::Locations::home() + "/.cache";
}

std::shared_ptr<HashCache> HashCache::open(const std::string& base, const std::string& name, Options options) {
  auto folder = tw::platform::PrivateFolder::open(base, name);
  // No private folder means no cache, and null is returned.
  if (!folder) return nullptr;
  // Made (or checked) ours, private and not a link before SQLite opens it by name.
  int fd = folder->openFile(kFileName);
  if (fd < 0) return nullptr;
  ::close(fd);
  const std::string path = folder->path() + "/" + kFileName;
  std::unique_ptr<SqliteDatabase> db;
  // There are at most two tries. A database that SQLite reports as corrupt is deleted and
  // recreated once; any other error, or corruption on the second try, returns null.
  for (int attempt = 0; attempt < 2 && !db; ++attempt) {
    try {
      db = openDatabase(path);
    } catch (const SqliteError& error) {
      if (!error.corrupt() || attempt > 0) return nullptr;
      // Damaged: made again from nothing.
      removeDatabase(*folder);
      int again = folder->openFile(kFileName);
      if (again < 0) return nullptr;
      ::close(again);
    }
  }
  // The folder moves onto the heap and lives as long as the cache, because the destructor needs it
  // to remove a broken database.
  auto owned = std::make_unique<tw::platform::PrivateFolder>(std::move(*folder));
  return std::shared_ptr<HashCache>(new HashCache(std::move(owned), std::move(db), path, options));
}

HashCache::HashCache(std::unique_ptr<tw::platform::PrivateFolder> folder, std::unique_ptr<SqliteDatabase> db,
                     std::string path, Options options)
    : _folder(std::move(folder)), _db(std::move(db)), _path(std::move(path)), _options(options), _today(today()) {}

HashCache::~HashCache() {
  // The order matters. Pending results are written first, then the cached scan statement is
  // finalized, since a connection with live statements cannot close, and only a closed database is
  // deleted.
  flush();
  _scan.reset();
  _db.reset();
  if (_broken) removeDatabase(*_folder);
}

void HashCache::noteFailure(bool corrupt) {
  // Only corruption disables the cache; a busy or other error loses just that call's work.
  if (corrupt) _broken = true;
}

std::optional<HashCache::Entry> HashCache::entryOf(const SqliteStatement& row, const Stamp& stamp) {
  // Columns: inode, size, modified, changed, digests, image, used, checksum.
  Stamp stored{stamp.device, stamp.inode, row.integer(1), row.integer(2), row.integer(3)};
  if (stored != stamp) return std::nullopt;  // another file at that inode, or this one changed
  std::optional<std::string_view> digests, image;
  if (!row.isNull(4)) digests = row.blobView(4);
  if (!row.isNull(5)) image = row.blobView(5);
  // The checksum covers the raw blobs, so a damaged row is dropped before anything is decoded from
  // it.
  if (checksum(stamp, digests, image) != row.integer(7)) return std::nullopt;
  Entry entry{stamp, {}, std::nullopt};
  if (digests) {
    auto passes = decodeDigests(*digests);
    if (!passes) return std::nullopt;
    entry.digests = std::move(*passes);
  }
  if (image) {
    entry.image = decodeImage(*image);
    if (!entry.image) return std::nullopt;
  }
  // Rows read on an earlier day are queued for flush() to move their used day to today, which
  // keeps them away from eviction.
  if (row.integer(6) < _today) _touched.push_back(stamp);
  return entry;
}

// The entries of many files in one pass over the table: the stamps in the table's
// order (device, then inode), read by stepping through the rows between them, or
// by seeking anew when they lie far apart.
std::vector<std::optional<HashCache::Entry>> HashCache::readAll(const std::vector<Stamp>& stamps) {
  // Stepping is bounded: after 16 unwanted rows the scan seeks instead. Example: for inodes 100
  // and 105 with rows 100 to 105 present, one seek lands on 100 and five steps reach 105; with 40
  // rows in between, the 17th step becomes a seek.
  constexpr int kStepsBeforeSeeking = 16;
  if (!_scan) {
    _scan = std::make_unique<SqliteStatement>(
        *_db,
        "SELECT inode, size, modified, changed, digests, image, used, checksum FROM files"
        " WHERE device = ?1 AND inode >= ?2 ORDER BY inode");
  }
  SqliteStatement& scan = *_scan;
  // The statement is reset on every exit, including by exception, so the next call can rebind it.
  struct Done {
    SqliteStatement& scan;
    ~Done() { scan.reset(); }
  } done{scan};
  auto key = [&](std::size_t i) {
    return std::make_pair(static_cast<std::int64_t>(stamps[i].device), static_cast<std::int64_t>(stamps[i].inode));
  };
  std::vector<std::size_t> order(stamps.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices are sorted by (device, inode) so the cursor only moves forward, while found keeps the
  // caller's order. A stamp asked for twice finds the same row twice, since a match does not
  // advance the cursor.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });

  std::vector<std::optional<Entry>> found(stamps.size());
  bool positioned = false, row = false;
  std::int64_t device = 0;
  auto seek = [&](std::int64_t onDevice, std::int64_t inode) {
    scan.reset();
    scan.bind(1, onDevice);
    scan.bind(2, inode);
    row = scan.step();
    positioned = true;
    device = onDevice;
  };
  for (std::size_t index : order) {
    const auto [wantedDevice, wantedInode] = key(index);
    // A new device always needs a seek, because the query's WHERE clause ties the cursor to one
    // device.
    if (!positioned || wantedDevice != device) seek(wantedDevice, wantedInode);
    for (int steps = 0; row && scan.integer(0) < wantedInode; ++steps) {
      if (steps == kStepsBeforeSeeking) {
        seek(wantedDevice, wantedInode);
        break;
      }
      row = scan.step();
    }
    // An inode the cursor has already passed, or one beyond the table's end, leaves nullopt.
    if (row && scan.integer(0) == wantedInode) found[index] = entryOf(scan, stamps[index]);
  }
  return found;
}

// The entries of many files in one read transaction; none when the cache fails.
std::vector<std::optional<HashCache::Entry>> HashCache::entries(const std::vector<Stamp>& stamps) {
  std::lock_guard lock(_mutex);
  // A broken cache answers as if empty, with one nullopt per stamp.
  if (_broken) return std::vector<std::optional<Entry>>(stamps.size());
  try {
    // One read transaction makes all rows come from a single snapshot, even while another
    // connection writes.
    _db->execute("BEGIN");
    auto found = readAll(stamps);
    _db->execute("COMMIT");
    return found;
  } catch (const SqliteError& error) {
    noteFailure(error.corrupt());
    ::sqlite3_exec(_db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return std::vector<std::optional<Entry>>(stamps.size());
  }
}

std::vector<std::vector<HashValue>> HashCache::digests(const std::vector<Stamp>& stamps) {
  auto known = entries(stamps);
  std::vector<std::vector<HashValue>> found(stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    // A file without an entry gets an empty list, the same as an entry with no digests.
    if (known[i]) found[i] = std::move(known[i]->digests);
  }
  return found;
}

std::vector<std::optional<ImageSample>> HashCache::images(const std::vector<Stamp>& stamps) {
  auto known = entries(stamps);
  std::vector<std::optional<ImageSample>> found(stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    // nullopt covers both a missing row and a row without an image blob; an empty sample is the
    // cached "no image" answer.
    if (known[i]) found[i] = std::move(known[i]->image);
  }
  return found;
}

bool HashCache::settled(const Stamp& stamp, std::int64_t searchStart) const {
  // Example: with a settle time of 2 s and a search started at t, a file modified or changed at t
  // − 1 s is not cached, while one whose both times are before t − 2 s is.
  const std::int64_t latest = searchStart - _options.settledNanoseconds;
  return stamp.modified < latest && stamp.changed < latest;
}

void HashCache::rememberDigests(const Stamp& stamp, const std::vector<HashValue>& passes, std::int64_t searchStart) {
  // No passes means nothing was learnt, and an empty list would read back as unknown anyway.
  if (passes.empty() || !settled(stamp, searchStart)) return;
  std::lock_guard lock(_mutex);
  // The result is only queued in memory; nothing reaches the database until flush().
  _pending.push_back({stamp, passes, std::nullopt});
}

void HashCache::rememberImage(const Stamp& stamp, const ImageSample& sample, std::int64_t searchStart) {
  if (!settled(stamp, searchStart)) return;
  std::lock_guard lock(_mutex);
  _pending.push_back({stamp, {}, sample});
}

void HashCache::flush() {
  std::lock_guard lock(_mutex);
  // With nothing to write, or with a broken cache, the queues are still emptied so they never grow
  // from one flush to the next.
  if (_broken || (_pending.empty() && _touched.empty())) {
    _pending.clear();
    _touched.clear();
    return;
  }
  try {
    // IMMEDIATE takes the write lock before reading, so no other writer can change the rows
    // between the merge read below and the write.
    _db->execute("BEGIN IMMEDIATE");
    SqliteStatement write(*_db,
                          "INSERT OR REPLACE INTO files (device, inode, size, modified, changed, digests, image, used,"
                          " checksum) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // One entry per file: what this search learnt, beside what the cache (another
    // search, maybe running now) knew of the same file as it still is.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> merged;
    auto mergeInto = [](Entry& entry, Entry&& known) {
      // The list with more passes is kept, and a known image fills a gap but never replaces one
      // already present.
      if (known.digests.size() > entry.digests.size()) entry.digests = std::move(known.digests);
      if (!entry.image) entry.image = std::move(known.image);
    };
    for (auto& entry : _pending) {
      auto [slot, added] = merged.try_emplace({entry.stamp.device, entry.stamp.inode}, entry);
      if (added) continue;
      // Results for the same inode with equal stamps are merged; with different stamps, the one
      // queued last replaces the earlier one.
      if (slot->second.stamp == entry.stamp) mergeInto(slot->second, std::move(entry));
      else slot->second = std::move(entry);
    }
    std::vector<Stamp> stamps;
    for (const auto& [key, entry] : merged) stamps.push_back(entry.stamp);
    // readAll returns only rows whose stamp matches, so a row describing an older file at this
    // inode is not merged and gets overwritten.
    auto known = readAll(stamps);
    std::size_t index = 0;
    for (auto& [key, entry] : merged) {
      if (known[index]) mergeInto(entry, std::move(*known[index]));
      ++index;
    }
    for (auto& [key, entry] : merged) {
      std::optional<std::string> digests, image;
      if (!entry.digests.empty()) digests = encodeDigests(entry.digests);
      if (entry.image) image = encodeImage(*entry.image);
      write.bind(1, static_cast<std::int64_t>(entry.stamp.device));
      write.bind(2, static_cast<std::int64_t>(entry.stamp.inode));
      write.bind(3, entry.stamp.size);
      write.bind(4, entry.stamp.modified);
      write.bind(5, entry.stamp.changed);
      if (digests) write.bind(6, std::string_view(*digests));
      else write.bindNull(6);
      if (image) write.bind(7, std::string_view(*image));
      else write.bindNull(7);
      // Every written row is marked as used today.
      write.bind(8, _today);
      write.bind(9, checksum(entry.stamp, digests ? std::optional<std::string_view>(*digests) : std::nullopt,
                             image ? std::optional<std::string_view>(*image) : std::nullopt));
      write.step();
      write.reset();
    }
    SqliteStatement touch(*_db, "UPDATE files SET used = ? WHERE device = ? AND inode = ? AND used < ?");
    // The guard `used < ?` skips rows that already carry today, such as those just written above,
    // so a repeated stamp changes nothing.
    for (const auto& stamp : _touched) {
      touch.bind(1, _today);
      touch.bind(2, static_cast<std::int64_t>(stamp.device));
      touch.bind(3, static_cast<std::int64_t>(stamp.inode));
      touch.bind(4, _today);
      touch.step();
      touch.reset();
    }
    _db->execute("COMMIT");

    // Over the bound: the quarter of the entries used least recently go.
    auto pragma = [&](const char* sql) {
      SqliteStatement query(*_db, sql);
      return query.step() ? query.integer(0) : 0;
    };
    // This counts the bytes in pages that hold data: total pages minus free pages, times the page
    // size. Example: 3000 pages of 4096 bytes with 500 free gives 10,240,000 bytes.
    const std::int64_t used = (pragma("PRAGMA page_count") - pragma("PRAGMA freelist_count")) * pragma("PRAGMA page_size");
    if (used > _options.maxBytes) {
      const std::int64_t count = pragma("SELECT COUNT(*) FROM files");
      SqliteStatement forget(*_db,
                             "DELETE FROM files WHERE (device, inode) IN"
                             " (SELECT device, inode FROM files ORDER BY used LIMIT ?)");
      // Example: 1000 rows delete 251. The +1 makes at least one row go even when fewer than four
      // remain.
      forget.bind(1, count / 4 + 1);
      forget.step();
      // This returns the freed pages to the file system, which works because auto_vacuum was set
      // to incremental before the table was made.
      _db->execute("PRAGMA incremental_vacuum");
    }
  } catch (const SqliteError& error) {
    // Busy for too long, or damaged: these answers are simply not kept.
    noteFailure(error.corrupt());
    ::sqlite3_exec(_db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  _pending.clear();
  _touched.clear();
}

}  // namespace dff
