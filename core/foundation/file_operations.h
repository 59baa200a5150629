// File dates from lstat with a process-wide cache, and lstat helpers for scanners.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tw {

using Date = std::chrono::system_clock::time_point;

class FileOperations {
 public:
  enum class DateType { lastOpen = 0, creation = 1, lastModification = 2, lastChange = 3 };

  struct CachedDateKey {
    std::string path;  // exactly as given: "/a" and "/a/" are different keys
    DateType dateType;
    friend bool operator==(const CachedDateKey&, const CachedDateKey&) = default;
  };
  struct CachedDateKeyHash {
    std::size_t operator()(const CachedDateKey& key) const noexcept;
  };

  FileOperations() = delete;

  static std::optional<struct stat> getStatWith(const std::string& path);

  // Whole seconds of the time; cached for the life of the process (never refreshed),
  // nothing when the path cannot be examined (not cached).
  static std::optional<Date> getLastOpenDateOfFile(const std::string& path);
  static std::optional<Date> getCreationDateOfFile(const std::string& path);
  static std::optional<Date> getLastModificationDateOfFile(const std::string& path);
  static std::optional<Date> getLastChangeDateOfFile(const std::string& path);

  // True for FIFOs, devices and sockets, and for a path that cannot be examined, so
  // scanners that skip special files also skip what they cannot look at.
  static bool isSpecialFileType(const std::string& path);

 private:
  static std::optional<Date> cachedDate(const std::string& path, DateType type);
};

// The birth time of `path` (links not followed) in whole seconds; file systems that
// keep none give the earlier of the modification and status-change times.
std::optional<std::int64_t> birthTimeSeconds(const std::string& path);

}  // namespace tw
