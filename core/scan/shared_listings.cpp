#include "core/scan/shared_listings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/foundation/file_finder_context.h"
#include "core/foundation/file_info.h"
#include "core/foundation/file_manager.h"

namespace tw {

namespace {

constexpr unsigned kInterruptCheckInterval = 256;

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct RawEntry {
  std::string name;
  struct stat st {};
  bool statted = false;
};

// Reads the entries of the folder open as `fd`, through the scan's kept listings,
// with their lstat data; errno-style error on failure.
int readOpenFolder(platform::FolderListings& listings, int fd, const std::string& path, std::vector<RawEntry>& out) {
  int error = 0;
  auto listing = listings.read(fd, path, &error);
  if (!listing) return error;
  out.reserve(listing->entries.size());
  for (const auto& listed : listing->entries) {
    RawEntry entry{listed.name, {}, false};
    entry.statted = ::fstatat(fd, listed.name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0;
    out.push_back(std::move(entry));
  }
  return 0;
}

// The same for the folder at `path`. A link in the folder's place is not followed.
int readFolder(platform::FolderListings& listings, const std::string& path, std::vector<RawEntry>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  const int error = readOpenFolder(listings, fd, path, out);
  ::close(fd);
  return error;
}

std::vector<SharedListings::Entry> entriesOf(std::vector<RawEntry>& raw) {
  std::vector<SharedListings::Entry> listed;
  listed.reserve(raw.size());
  for (auto& entry : raw) {
    SharedListings::Entry e{std::move(entry.name), entry.statted && S_ISDIR(entry.st.st_mode),
                            entry.statted && S_ISREG(entry.st.st_mode), std::nullopt};
    if (entry.statted && !e.isDirectory) e.size = static_cast<std::int64_t>(entry.st.st_size);
    listed.push_back(std::move(e));
  }
  return listed;
}

}  // namespace

std::optional<std::vector<SharedListings::Entry>> SharedListings::entries(const platform::URL& folder) {
  const std::string path = withoutTrailingSlash(folder.path());
  {
    std::lock_guard lock(_mutex);
    if (auto it = _listings.find(path); it != _listings.end()) return it->second;
  }
  if (auto context = FileFinderContext::currentContext()) {
    if (context->interrupted()) return std::vector<Entry>{};
    context->urlObservable->update(folder);
  }
  // A junk folder that is a link (a Trash or caches folder pointing elsewhere) is not
  // listed: what it leads to lies outside what the scan was asked to look at.
  std::vector<RawEntry> raw;
  if (readFolder(*_folderListings, path, raw) != 0) return std::nullopt;
  std::vector<Entry> listed = entriesOf(raw);
  std::lock_guard lock(_mutex);
  ++_foldersRead;
  return _listings.emplace(path, std::move(listed)).first->second;
}

std::optional<std::vector<SharedListings::Entry>> SharedListings::entries(int folderFd, const platform::URL& folder) {
  if (auto context = FileFinderContext::currentContext()) {
    if (context->interrupted()) return std::vector<Entry>{};
    context->urlObservable->update(folder);
  }
  std::vector<RawEntry> raw;
  if (readOpenFolder(*_folderListings, folderFd, withoutTrailingSlash(folder.path()), raw) != 0) return std::nullopt;
  {
    std::lock_guard lock(_mutex);
    ++_foldersRead;
  }
  return entriesOf(raw);
}

std::optional<std::vector<std::string>> SharedListings::names(const platform::URL& folder) {
  auto listed = entries(folder);
  if (!listed) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(listed->size());
  for (auto& entry : *listed) out.push_back(std::move(entry.name));
  return out;
}

platform::ListFolder SharedListings::lister() {
  return [this](const std::string& folder) -> std::optional<std::vector<platform::ListedEntry>> {
    auto listed = entries(platform::URL::fileURL(folder, true));
    if (!listed) return std::nullopt;
    std::vector<platform::ListedEntry> out;
    out.reserve(listed->size());
    for (auto& entry : *listed) {
      using Kind = platform::ListedEntry::Kind;
      // Links and special files are neither folders nor files to the sources.
      const Kind kind = entry.isDirectory ? Kind::folder : entry.isRegularFile ? Kind::file : Kind::other;
      out.push_back({std::move(entry.name), kind});
    }
    return out;
  };
}

std::optional<std::int64_t> SharedListings::knownTotal(const std::string& path) const {
  std::lock_guard lock(_mutex);
  if (auto it = _totals.find(path); it != _totals.end()) return it->second;
  return std::nullopt;
}

std::int64_t SharedListings::size(const platform::URL& url) {
  const std::string path = withoutTrailingSlash(url.path());
  if (auto known = knownTotal(path)) return *known;
  struct stat st {};
  if (getFileInfo(path.c_str(), &st) != 0) return 0;
  if (!isFolder(st.st_mode)) return FileManager::size(url);
  if (st.st_nlink == kSaturatedLinkCount) return kSaturatedFolderSize;
  auto context = FileFinderContext::currentContext();
  if (context) {
    if (context->interrupted()) return 0;
    context->urlObservable->update(url);
  }
  if (auto total = walkTotal(path)) return *total;
  if (context && context->interrupted()) return 0;
  return FileManager::directorySize(url);  // unreadable inside: the privileged way
}

// Post-order walk with an explicit stack: each folder's total is the allocated size
// of its regular files plus its subfolders' totals, and is kept once complete. Beside
// it, the disk space of everything below (folders and links included), kept for the
// folders found plain.
std::optional<std::int64_t> SharedListings::walkTotal(const std::string& root) {
  struct Subfolder {
    std::string path;
    std::int64_t ownBytes = 0;  // the folder's own blocks
  };
  struct Frame {
    std::string path;
    std::vector<Subfolder> folders;  // subfolders still to add
    std::size_t next = 0;
    std::int64_t total = 0;
    std::int64_t disk = 0;
    bool plain = true;
  };
  auto context = FileFinderContext::currentContext();
  unsigned seen = 0;
  bool denied = false;
  auto stopped = [&] { return context && seen++ % kInterruptCheckInterval == 0 && context->interrupted(); };
  struct stat rootStatus {};
  const bool rootKnown = ::lstat(root.c_str(), &rootStatus) == 0;

  // Opens a folder into a frame: files summed, subfolders queued.
  auto open = [&](const std::string& path, std::int64_t ownBytes, Frame& frame) {
    frame.path = path;
    frame.disk = ownBytes;
    frame.plain = rootKnown;
    std::vector<RawEntry> raw;
    const int error = readFolder(*_folderListings, path, raw);
    {
      std::lock_guard lock(_mutex);
      ++_foldersRead;
    }
    if (error == EACCES) denied = true;
    if (error != 0) frame.plain = false;
    for (const auto& entry : raw) {
      if (!entry.statted) {
        frame.plain = false;
        continue;
      }
      const std::int64_t blocks = static_cast<std::int64_t>(entry.st.st_blocks) * 512;
      if (entry.st.st_dev != rootStatus.st_dev) frame.plain = false;
      if (isFolder(entry.st.st_mode)) {
        if (entry.st.st_nlink == kSaturatedLinkCount) {
          frame.total += kSaturatedFolderSize;
          frame.plain = false;
        } else {
          frame.folders.push_back({path + "/" + entry.name, blocks});
        }
        continue;
      }
      if (entry.st.st_nlink > 1) frame.plain = false;
      frame.disk += blocks;
      if (S_ISREG(entry.st.st_mode)) frame.total += blocks;
    }
  };

  std::vector<Frame> stack(1);
  open(root, rootKnown ? static_cast<std::int64_t>(rootStatus.st_blocks) * 512 : 0, stack.back());
  while (true) {
    if (stopped()) return std::nullopt;
    Frame& top = stack.back();
    if (top.next < top.folders.size()) {
      const Subfolder child = top.folders[top.next++];
      if (auto known = knownTotal(child.path)) {
        top.total += *known;
        if (auto disk = plainFolderDiskBytes(child.path)) {
          top.disk += *disk;
        } else {
          top.plain = false;
        }
        continue;
      }
      Frame frame;
      open(child.path, child.ownBytes, frame);
      stack.push_back(std::move(frame));
      continue;
    }
    const std::int64_t total = top.total, disk = top.disk;
    const bool plain = top.plain;
    if (!denied) {
      std::lock_guard lock(_mutex);
      _totals.emplace(top.path, total);
      if (plain) _plainDiskBytes.emplace(top.path, disk);
    }
    stack.pop_back();
    if (stack.empty()) return denied ? std::nullopt : std::optional(total);
    stack.back().total += total;
    stack.back().disk += disk;
    stack.back().plain = stack.back().plain && plain;
  }
}

std::optional<std::int64_t> SharedListings::plainFolderDiskBytes(const std::string& folder) const {
  std::lock_guard lock(_mutex);
  if (auto it = _plainDiskBytes.find(withoutTrailingSlash(folder)); it != _plainDiskBytes.end()) return it->second;
  return std::nullopt;
}

std::size_t SharedListings::foldersRead() const {
  std::lock_guard lock(_mutex);
  return _foldersRead;
}

}  // namespace tw
