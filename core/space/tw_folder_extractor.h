// The folder reader of the disk-usage scan: reads one folder in bulk into elements,
// leaving out entries on other devices and objects the scan has already seen (hard
// links, bind mounts), and estimating folders too big to read entry by entry.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tw {

// One directory entry as read from disk.
struct TWFolderElement {
  std::string path;
  bool isFolder = false;
  bool isSpecialFile = false;
  bool isSymbolicLink = false;
  bool isNormalFile = false;
  std::optional<std::uint64_t> size;  // allocated bytes; none for folders and special files

  // From an lstat record: a folder for a directory; otherwise a special file for a
  // FIFO, device or socket, a link for a link, a normal file for the rest; the size
  // is the allocated blocks.
  static TWFolderElement initWith(const struct stat& record, std::string path);
};

// What one scan shares between its folder reads: the starting device and the file
// identifiers already seen, under a lock.
class TWScanContext {
 public:
  explicit TWScanContext(std::uint64_t deviceNumber) : deviceNumber(deviceNumber) {}
  const std::uint64_t deviceNumber;
  // True when `fileIdentifier` was seen before; records it otherwise.
  bool isAlreadyPresent(std::uint64_t fileIdentifier);

 private:
  std::mutex _lock;
  std::unordered_set<std::uint64_t> _seen;
};

class TWFolderExtractor {
 public:
  // A folder of this many entries or more is not read but estimated.
  static constexpr std::uint64_t kMaxFolderEntries = 65536;
  static constexpr std::uint64_t kBytesPerEstimatedEntry = 32;
  // Links whose allocated size reads more than this count nothing.
  static constexpr std::uint64_t kMaxSymbolicLinkSize = 10'000'000;

  using ElementsFound = std::function<void(std::vector<TWFolderElement>&&)>;
  // Called last. When the folder turned out to hold kMaxFolderEntries entries or more,
  // `estimate` is the normal-file element that stands for it (its own path, an
  // estimated size) and neither list was reported.
  using Completion = std::function<void(std::optional<TWFolderElement> estimate)>;

  // Starts a scan context for `deviceNumber` with an empty set of seen identifiers;
  // it becomes the process-wide one and is returned for the scan to keep.
  static std::shared_ptr<TWScanContext> setupScanContextWithDeviceNumber(std::uint64_t deviceNumber);
  // With the process-wide context: false when there is none; otherwise whether the
  // identifier was seen before (recording it when not).
  static bool isAlreadyPresent(std::uint64_t fileIdentifier);

  // Reads the folder at `path` in bulk (see the header of folder_reader.h): calls
  // `foldersFound` with the folder elements, then `filesFound` with all others, then
  // `completion`. A folder that cannot be opened gives only `completion`. Entries on
  // another device or already seen by `context` (the process-wide one when null) are
  // left out.
  static void extractFolderUsingAttrListMethodWith(const std::string& path, const ElementsFound& foldersFound,
                                                   const ElementsFound& filesFound, const Completion& completion,
                                                   TWScanContext* context = nullptr);
  // The same contract with readdir and fstatat, one entry at a time; the scan does not
  // use it (it is the yardstick for the bulk reader).
  static void extractFolderWith(const std::string& path, const ElementsFound& foldersFound,
                                const ElementsFound& filesFound, const Completion& completion,
                                TWScanContext* context = nullptr);
};

}  // namespace tw
