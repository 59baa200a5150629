/*
 * Serves file dates from lstat and statx through one process-wide cache keyed by path and date
 * type. cachedDate reads the cache with a synchronous call on its serial queue and computes a miss
 * outside the queue. It then inserts the result asynchronously, so the file system call never runs
 * on the queue.
 */
#include "core/foundation/file_operations.h"

#include <fcntl.h>

#include <algorithm>
#include <unordered_map>

#include "core/foundation/file_info.h"
#include "platform/dispatch.h"

namespace tw {
namespace {

using DateCache = std::unordered_map<FileOperations::CachedDateKey, Date, FileOperations::CachedDateKeyHash>;

// The cache is read synchronously and written asynchronously on its own serial queue.
struct DateCacheStore {
  platform::QueuePtr queue =
      platform::DispatchQueue::makeSerial("FileOperations.DateCacheSQueue", platform::QoS::userInteractive);
  DateCache cache;
};

DateCacheStore& dateCacheStore() {
  // Heap-allocated and never deleted, so the queue and cache are not destroyed by static
  // destruction at exit.
  static DateCacheStore* store = new DateCacheStore();  // lives for the process
  return *store;
}

Date dateFromSeconds(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

}  // namespace

std::size_t FileOperations::CachedDateKeyHash::operator()(const CachedDateKey& key) const noexcept {
  std::size_t h = std::hash<std::string>{}(key.path);
  // Mixes the date type into the path hash; for one path the four types give four different
  // hashes.
  return h ^ (static_cast<std::size_t>(key.dateType) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::optional<struct stat> FileOperations::getStatWith(const std::string& path) {
  struct stat st {};
  if (getFileInfo(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<std::int64_t> birthTimeSeconds(const std::string& path) {
  struct statx sx {};
  // STATX_BTIME is requested but may not be filled; stx_mask tells whether it was.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_CTIME, &sx) != 0) {
    return std::nullopt;
  }
  if (sx.stx_mask & STATX_BTIME) return sx.stx_btime.tv_sec;
  // Without a birth time the earlier of modification and status change is used, e.g. mtime 100 and
  // ctime 90 give 90.
  return std::min<std::int64_t>(sx.stx_mtime.tv_sec, sx.stx_ctime.tv_sec);
}

std::optional<Date> FileOperations::cachedDate(const std::string& path, DateType type) {
  auto& store = dateCacheStore();
  CachedDateKey key{path, type};
  std::optional<Date> cached;
  // A sync on the serial queue, so the read never overlaps a pending insert.
  store.queue->sync([&] {
    auto it = store.cache.find(key);
    if (it != store.cache.end()) cached = it->second;
  });
  if (cached) return cached;

  std::optional<std::int64_t> seconds;
  // Creation uses statx; the other three types share one lstat.
  if (type == DateType::creation) {
    seconds = birthTimeSeconds(path);
  } else if (auto st = getStatWith(path)) {
    switch (type) {
      case DateType::lastOpen: seconds = st->st_atim.tv_sec; break;
      case DateType::lastModification: seconds = st->st_mtim.tv_sec; break;
      case DateType::lastChange: seconds = st->st_ctim.tv_sec; break;
      case DateType::creation: break;
    }
  }
  if (!seconds) return std::nullopt;  // failures are not cached
  Date date = dateFromSeconds(*seconds);
  // Inserted into the one cache rather than installing a copied snapshot, so two
  // concurrent lookups never lose each other's entries.
  store.queue->async([&store, key = std::move(key), date] { store.cache.try_emplace(key, date); });
  // A lookup made after this returns is queued after the insert and finds it; two racing misses
  // compute twice, and try_emplace keeps the first value.
  return date;
}

std::optional<Date> FileOperations::getLastOpenDateOfFile(const std::string& path) {
  return cachedDate(path, DateType::lastOpen);
}
std::optional<Date> FileOperations::getCreationDateOfFile(const std::string& path) {
  return cachedDate(path, DateType::creation);
}
std::optional<Date> FileOperations::getLastModificationDateOfFile(const std::string& path) {
  return cachedDate(path, DateType::lastModification);
}
std::optional<Date> FileOperations::getLastChangeDateOfFile(const std::string& path) {
  return cachedDate(path, DateType::lastChange);
}

bool FileOperations::isSpecialFileType(const std::string& path) {
  auto st = getStatWith(path);
  return !st || isSpecialFile(st->st_mode);
}

}  // namespace tw
