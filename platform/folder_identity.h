// What tells a folder as it was read from any other: its device and inode (another
// folder at the same path) and its modification and change times (entries added,
// removed or renamed since, or a folder made again that got the freed inode).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace tw::platform {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::int64_t changed = 0;   // nanoseconds since the epoch

  static FolderIdentity of(const struct stat& st) {
    auto nanoseconds = [](const struct timespec& time) {
      return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
  }
  // When the folder last changed, its entries or itself.
  std::int64_t lastChange() const { return std::max(modified, changed); }

  bool operator==(const FolderIdentity&) const = default;
};

}  // namespace tw::platform
