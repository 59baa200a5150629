// Folder listings and folder sizes shared by the stages of one scan: a folder one stage
// has read (listed, or walked to measure it) is not read again by another. Folders are
// read as the disk-usage tree reads them (platform::FolderReader: the attributes of a
// folder's entries asked in batches). In a junk scan the raw listings underneath are
// shared further, with the scan's searches for disk images and applications
// (folderListings()).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder_listings.h"
#include "platform/linux/junk_candidate.h"
#include "platform/url.h"

namespace tw {

class SharedListings {
 public:
  // With `keepsRawListings`, the names read are kept for the scan's other walks;
  // without, folders are only measured and listed here (fewer system calls).
  explicit SharedListings(bool keepsRawListings = true)
      : _folderListings(keepsRawListings ? std::make_shared<platform::FolderListings>() : nullptr) {}

  struct Entry {
    std::string name;
    bool isDirectory = false;          // a link is not a directory
    bool isRegularFile = false;
    std::optional<std::int64_t> size;  // the logical size of a file; none for a folder
  };

  // The direct children of `folder`, listed once per scan; none when it cannot be
  // listed (a failed listing is tried again next time).
  std::optional<std::vector<Entry>> entries(const platform::URL& folder);
  // The direct children of the folder open as `folderFd` (at `folder`), read through that
  // descriptor: for a folder checked on its descriptor before it is listed.
  std::optional<std::vector<Entry>> entries(int folderFd, const platform::URL& folder);
  // Their names alone (the rule walk's listing).
  std::optional<std::vector<std::string>> names(const platform::URL& folder);
  // The listing as the Linux junk sources read folders (through this object, which
  // must outlive the function).
  platform::ListFolder lister();
  // The size as the file manager measures it: a file's logical size, a folder's total.
  // Every folder's total is kept, so a folder inside one already measured, or one
  // holding it, is not walked again. Reports the folder as the current item and stops
  // early (keeping nothing) when the scan is interrupted.
  std::int64_t size(const platform::URL& url);

  // The disk space of a folder size() walked, its own blocks and every entry's below,
  // when that walk found it plain: every entry read, all on the folder's device, no
  // file with a second name. What a removal of it frees is then exactly this, so a
  // command need not walk it again. None otherwise, or when it was not walked.
  std::optional<std::int64_t> plainFolderDiskBytes(const std::string& folder) const;

  // How many folders were read to list or measure them (for tests).
  std::size_t foldersRead() const;

  // The names read from disk, for the scan's other walks to list through; none when
  // they are not kept.
  const std::shared_ptr<platform::FolderListings>& folderListings() const { return _folderListings; }

 private:
  std::optional<std::int64_t> knownTotal(const std::string& path) const;
  // The total of `path` walked physically; none when an entry could not be read for
  // want of permission (the caller then measures it the privileged way) or when the
  // scan stopped.
  std::optional<std::int64_t> walkTotal(const std::string& path);

  const std::shared_ptr<platform::FolderListings> _folderListings;
  mutable std::mutex _mutex;
  std::unordered_map<std::string, std::vector<Entry>> _listings;
  std::unordered_map<std::string, std::int64_t> _totals;
  std::unordered_map<std::string, std::int64_t> _plainDiskBytes;  // see plainFolderDiskBytes
  std::size_t _foldersRead = 0;
};

}  // namespace tw
