// The duplicate engine: walks the roots once, groups candidates by size, proves
// equality by hashing contents in growing passes, then compares packages over
// their whole structure and folders by their children, and suppresses groups that
// a duplicated parent already covers. Files that turn out unique by content go to
// the similar-image stage. `find` runs on the calling thread; `stop` may be
// called from any thread. One search runs at a time: a `find` called while
// another runs waits for it to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dff/duplicate.h"
#include "dff/hash_cache.h"
#include "dff/image_hash.h"
#include "dff/items.h"
#include "dff/path.h"

namespace dff {

using Group = std::vector<File*>;
using Groups = std::vector<Group>;
using ImageTree = Duplicate<ImageHashValue, File*>;

// Removes every item that an earlier item of the group already is: the same file
// (device and inode: a hard link, a bind mount, a path through a link) or, for
// items never looked at, the same path text.
void dropRepeatedFiles(Group& group);

class PassScheduler;

class DuplicateFileFinder {
 public:
  using ProgressCallback = std::function<void(double)>;
  using CurrentCallback = std::function<void(const Path&)>;

  DuplicateFileFinder(ProgressCallback progress, CurrentCallback current);
  ~DuplicateFileFinder();
  DuplicateFileFinder(const DuplicateFileFinder&) = delete;
  DuplicateFileFinder& operator=(const DuplicateFileFinder&) = delete;

  // Settings, written before find().
  std::vector<Path> roots;
  std::vector<Path> excludePaths;
  std::vector<std::string> excludeExtensions;
  bool includeHiddenFolders = false;
  std::int64_t minFileSize = 0;
  // The prepared volume standing in for "/" (empty: the live system). Links along
  // the roots and absolute paths a photo library records are read inside it.
  Path volumeRoot;
  // Digests and image samples kept from earlier searches (none: every file is
  // read). The groups and digests are the same with or without it.
  std::shared_ptr<HashCache> hashCache;

  // Fills `duplicates` (file groups, then package groups, then folder groups) and,
  // unless `onlyDuplicates`, `similar`. The items stay alive until releaseFiles().
  // The roots are searched as searchRoots() gives them: absolute, links
  // resolved, nested ones dropped; a root that is an excluded path is not searched.
  // A group's members are separate files, folders or packages that were unchanged
  // from the walk to the end of the search: a file is read only while it matches
  // its stamp, and a container in a group has the tree stamp the disk gives.
  void find(Groups& duplicates, Groups& similar, bool onlyDuplicates) {
    find(duplicates, similar, onlyDuplicates, stopTicket());
  }
  // The same for a search asked for when stopTicket() gave `ticket`: a stop()
  // that came after that moment (even before this search began) stops it.
  void find(Groups& duplicates, Groups& similar, bool onlyDuplicates, std::uint64_t ticket);
  void stop() { _stopRequests.fetch_add(1); }
  bool stopped() const {
    return _stopRequests.load(std::memory_order_relaxed) != _searchTicket.load(std::memory_order_relaxed);
  }
  std::uint64_t stopTicket() const { return _stopRequests.load(); }
  void releaseFiles();

  // How many threads read and hash at the same time (1: all on the caller's).
  void setHashThreads(unsigned threads) { _hashThreads = threads; }

  // What the last search did.
  struct Statistics {
    std::uint64_t bytesRead = 0;        // of file contents, to compare them
    std::size_t filesKnown = 0;         // files whose digests came from the hash cache
    std::size_t imagesKnown = 0;        // files whose image sample came from the hash cache
  };
  Statistics statistics() const { return _statistics; }

  // Helpers.
  static bool isPackage(const Path& path);
  static bool withExtension(std::string_view name, std::string_view ext);
  bool exclude(std::string_view entryName) const;  // by excluded extension
  bool exclude(const Path& path) const;            // by excluded path, exact match
  static bool specialDirectory(std::string_view name) { return name == "." || name == ".."; }
  // The package's size from the file metadata, 0 when unknown.
  static std::int64_t packageFileSize(const Path& path);
  static bool hashSymlink(const Symlink& link, HashValue& out);
  void notifyCurrentPath(const Path& path);

  // The similar-image stage.
  void calcImageHash(File* file, ImageTree& tree);
  void calcImageHash(const std::vector<File*>& files, ImageTree& tree);
  void findSimilarFiles(const ImageTree& tree, Groups& similar);

 private:
  struct Search;

  std::shared_ptr<Directory> scanFolderTree(const Path& rootPath);
  std::shared_ptr<PhotoLibrary> scanPhotoLibrary(const Path& path);
  void findDuplicateFiles(double step);
  void findDuplicateLinks();
  void findDuplicatePackages();
  void findDuplicateFolders(Directory& root);
  void confirmDuplicateContainers();
  void addStep();
  void handToSimilar(File* file);
  void rememberDigests(const PassScheduler& scheduler);

  ProgressCallback _progress;
  CurrentCallback _current;
  std::vector<std::shared_ptr<Directory>> _rootDirectories;
  std::vector<std::shared_ptr<PhotoLibrary>> _libraries;
  // stop() counts requests; a search runs until the count differs from the one
  // it was asked for with.
  std::atomic<std::uint64_t> _stopRequests{0};
  std::atomic<std::uint64_t> _searchTicket{0};
  std::mutex _searchMutex;  // held by the running search
  std::atomic<unsigned> _reportCountdown{0};
  std::vector<Path> _excludedPaths;  // excludePaths normalised, for the running search
  unsigned _hashThreads = 0;  // 0: one per processor
  std::unique_ptr<Search> _search;
  std::int64_t _searchStart = 0;  // nanoseconds since the epoch
  Statistics _statistics;
};

}  // namespace dff
