// Where the application bundles of a volume are: every folder named "*.app" on the
// volume of the file-system root in use (and on the home folder's volume when that is
// another one), nested bundles included, found by a walk that stays on each volume's
// device and enters neither hidden folders, nor the data folders of a Library (Caches,
// Containers, Logs, Preferences, ...) where applications keep data and never install
// themselves, nor the parts of a bundle where no bundle nests. The walk is kept
// between calls: a folder whose change times and inode are as they were is not read
// again, only examined, so a repeated discovery costs one status read per folder
// instead of a listing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder_identity.h"
#include "platform/folder_listings.h"

namespace tw {

class AppBundleIndex {
 public:
  // The one index of the process.
  static AppBundleIndex& shared();

  // A folder changed less than `timestampSlack` nanoseconds before a listing may
  // share its timestamp tick with a change made during it: it is listed again next
  // time instead of trusted. Two seconds covers the coarsest file-system clocks.
  explicit AppBundleIndex(std::int64_t timestampSlack = 2'000'000'000) : _timestampSlack(timestampSlack) {}

  // True once the caller's scan has been stopped.
  using StopCheck = std::function<bool()>;

  // Paths of the application bundles below `scopes`, sorted. Each scope is walked on
  // its own device; a scope inside an earlier one on the same device adds nothing.
  // Folders are listed through `listings` when given (shared with a scan's other stages).
  // A walk that `stopped` ends returns nothing and keeps what it read for the next call.
  std::vector<std::string> bundlePaths(const std::vector<std::string>& scopes,
                                       platform::FolderListings* listings = nullptr,
                                       const StopCheck& stopped = {});

  // What the last call did (for measurements and tests).
  struct Statistics {
    std::size_t foldersExamined = 0;
    std::size_t foldersListed = 0;
  };
  Statistics lastStatistics() const;

  // Forgets every folder (the next call walks afresh).
  void clear();

 private:
  struct Folder {
    platform::FolderIdentity identity;
    bool trusted = false;       // not changed too close to the listing to tell
    std::int64_t listed = 0;    // when a listing shared with the scan was read (0: read now)
    std::vector<std::string> subfolders;
    std::vector<std::string> bundles;
  };
  using Folders = std::unordered_map<std::string, Folder>;

  bool walk(const std::string& scope, std::uint64_t device, std::int64_t listingStarted, Folders& visited,
            std::vector<std::string>& bundles, platform::FolderListings* listings, const StopCheck& stopped);
  bool list(const std::string& path, Folder& folder, platform::FolderListings* listings);

  const std::int64_t _timestampSlack;
  mutable std::mutex _mutex;
  Folders _folders;
  Statistics _statistics;
};

}  // namespace tw
