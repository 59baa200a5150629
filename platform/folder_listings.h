// The names in folders, read once and kept for the time of one scan, so that the walks
// of its stages (the junk folders, the search for disk images, the search for
// applications) do not each list the same folders again. A listing is kept for the
// folder it was read from: a folder replaced at the same path is read afresh.
// "The same folder" is the same device, inode, modification and change time: a folder
// removed and made again (which may get the freed inode) or whose entries changed is
// read again. Listings are only taken from folders the caller opened without following
// a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder_identity.h"

namespace tw::platform {

class FolderListings {
 public:
  struct Entry {
    std::string name;
    unsigned char type = 0;  // the listing's d_type; DT_UNKNOWN when it does not tell
  };
  struct Listing {
    std::vector<Entry> entries;
    std::int64_t readStarted = 0;  // when the read began, in nanoseconds since the epoch
  };

  // Beyond this many names and folders in all, further listings are read but not kept,
  // so a scan of a huge tree holds a bounded amount of memory.
  explicit FolderListings(std::size_t maximumNames = 1'000'000) : _maximumNames(maximumNames) {}

  // The entries of the folder open as `fd` (read from `path`, "." and ".." left out):
  // the kept listing when it was read from this same folder, else read now from `fd`
  // and kept. Null when the folder cannot be read; `error` then holds the error number.
  std::shared_ptr<const Listing> read(int fd, const std::string& path, int* error = nullptr);

  // How many folders were read from disk (kept or not), for measurements and tests.
  std::size_t foldersRead() const;

 private:
  struct Kept {
    FolderIdentity identity;
    std::shared_ptr<const Listing> listing;
  };

  const std::size_t _maximumNames;
  mutable std::mutex _mutex;
  std::unordered_map<std::string, Kept> _kept;
  std::size_t _namesKept = 0;
  std::size_t _foldersRead = 0;
};

}  // namespace tw::platform
