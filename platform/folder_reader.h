// Bulk reading of one folder: every name with its object type, device, file
// identifier, mount, link count and allocated size. The names come from one
// getdents64 stream on an O_DIRECTORY descriptor and the attributes from one statx
// per entry relative to that descriptor (links not followed, only the fields needed),
// so no path is resolved twice. The statx calls of a folder can go to the kernel in
// batches through an io_uring instead of one system call each. A folder holding more
// names than the caller's limit is only counted: its entries are not examined at all.
// Names already read elsewhere (a scan's kept listings) can be examined the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

enum class FolderEntryType : std::uint8_t { regular, directory, symlink, other };

struct FolderEntryAttributes {
  std::string_view name;  // valid during the callback only
  FolderEntryType type = FolderEntryType::other;
  std::uint64_t device = 0;
  std::uint64_t fileIdentifier = 0;  // the inode number
  std::uint64_t mountId = 0;         // tells mounts apart, bind mounts of one device included
  bool isMountRoot = false;          // another mount (a bind mount included) is attached here
  std::uint32_t linkCount = 0;
  std::uint64_t allocatedSize = 0;   // bytes of allocated blocks
  std::uint64_t size = 0;            // logical size in bytes
};

struct FolderReadResult {
  bool opened = false;
  int error = 0;                 // why the folder could not be opened (an errno value)
  std::uint64_t entryCount = 0;  // names read, "." and ".." left out
  bool overLimit = false;        // entryCount reached the limit: no entry was examined
  bool entryDenied = false;      // an entry's attributes were refused for want of permission
};

// Reads folders; holds the buffers of one thread (keep one per thread and reuse it).
class FolderReader {
 public:
  enum class StatMode {
    direct,   // one statx system call per entry
    batched,  // statx requests of a folder submitted together through an io_uring
  };
  // The batched mode falls back to direct calls where io_uring is not available.
  explicit FolderReader(StatMode mode = defaultStatMode());
  static StatMode defaultStatMode();
  // Changes the mode of readers made from now on (benchmarks compare the two).
  static void setDefaultStatMode(StatMode mode);
  StatMode statMode() const;
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Reads the folder at `path` (a symbolic link in its place is not followed); one that
  // cannot be opened or read is noted as skipped (skipped_folders.h). When it
  // holds fewer than `entryLimit` names, calls `onEntry(entry, folder)` for each entry whose
  // attributes could be read, in directory order; entries that vanish meanwhile are
  // left out. `onEntry` must not call read() of the same reader.
  template <class OnEntry>
  FolderReadResult read(const std::string& path, std::uint64_t entryLimit, OnEntry&& onEntry) {
    FolderReadResult result = readNames(path, entryLimit);
    if (result.opened && !result.overLimit) {
      FolderEntryAttributes attributes;
      while (nextEntry(attributes)) onEntry(static_cast<const FolderEntryAttributes&>(attributes), static_cast<const FolderReadResult&>(result));
    }
    result.entryDenied = entryWasDenied();
    closeFolder();
    return result;
  }

  // Examines the entries `names` of the folder open as `fd` (which stays open), as
  // read() examines what it reads, calling `onEntry(entry)` for each whose attributes
  // could be read. False when permission was refused for one of them.
  template <class OnEntry>
  bool examine(int fd, const std::vector<std::string_view>& names, OnEntry&& onEntry) {
    startExamining(fd, names);
    FolderEntryAttributes attributes;
    while (nextEntry(attributes)) onEntry(static_cast<const FolderEntryAttributes&>(attributes));
    const bool denied = entryWasDenied();
    closeFolder();
    return !denied;
  }

  // The attributes of `path` itself, links not followed (its name is left empty).
  static bool readAttributes(const std::string& path, FolderEntryAttributes& attributes);

 private:
  FolderReadResult readNames(const std::string& path, std::uint64_t entryLimit);
  void startExamining(int fd, const std::vector<std::string_view>& names);
  bool nextEntry(FolderEntryAttributes& attributes);
  bool entryWasDenied() const;
  bool fillBatch();
  void closeFolder();

  struct Buffers;
  std::unique_ptr<Buffers> _buffers;
};

}  // namespace tw::platform
