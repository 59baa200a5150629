#include "core/scan/shared_listings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/foundation/file_finder_context.h"
#include "core/foundation/file_info.h"
#include "core/foundation/file_manager.h"
#include "platform/folder_reader.h"

namespace tw {

namespace {

constexpr unsigned kInterruptCheckInterval = 256;

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct RawEntry {
  std::string name;
  bool examined = false;  // its attributes could be read
  platform::FolderEntryType type = platform::FolderEntryType::other;
  std::uint64_t device = 0;
  std::uint32_t linkCount = 0;
  std::int64_t size = 0;           // logical
  std::int64_t allocatedSize = 0;  // of its blocks
};

struct FolderRead {
  bool read = false;    // the folder's names were read
  int error = 0;        // why not (an errno value)
  bool denied = false;  // the folder, or an entry's attributes, refused for want of permission
};

// The thread's reader: it keeps its buffers and batch ring from one folder to the next.
platform::FolderReader& threadReader() {
  thread_local platform::FolderReader reader;
  return reader;
}

RawEntry rawEntry(std::string name, const platform::FolderEntryAttributes& entry) {
  return {std::move(name),
          true,
          entry.type,
          entry.device,
          entry.linkCount,
          static_cast<std::int64_t>(entry.size),
          static_cast<std::int64_t>(entry.allocatedSize)};
}

// Reads the entries of the folder open as `fd` with their attributes (links not
// followed): the names through the scan's kept listings when there are any, so the
// scan's other walks need not read them again, else read here; the attributes in
// batches, as the disk-usage tree reads them.
FolderRead readOpenFolder(platform::FolderListings* listings, int fd, const std::string& path,
                          std::vector<RawEntry>& out) {
  FolderRead outcome;
  platform::FolderListings once;  // names not kept: read for this folder only
  auto listing = (listings ? *listings : once).read(fd, path, &outcome.error);
  if (!listing) {
    outcome.denied = outcome.error == EACCES;
    return outcome;
  }
  outcome.read = true;
  std::vector<std::string_view> names;
  names.reserve(listing->entries.size());
  out.reserve(listing->entries.size());
  for (const auto& listed : listing->entries) {
    names.push_back(listed.name);
    out.push_back({listed.name});
  }
  // Entries come back in the order of the names, those that could not be read left out.
  std::size_t next = 0;
  outcome.denied = !threadReader().examine(fd, names, [&](const platform::FolderEntryAttributes& entry) {
    while (next < out.size() && out[next].name != entry.name) ++next;
    if (next == out.size()) return;
    RawEntry& raw = out[next];
    raw = rawEntry(std::move(raw.name), entry);
    ++next;
  });
  return outcome;
}

// The same for the folder at `path`. A link in the folder's place is not followed.
// Without kept listings the reader reads names and attributes in one pass.
FolderRead readFolder(platform::FolderListings* listings, const std::string& path, std::vector<RawEntry>& out) {
  FolderRead outcome;
  if (!listings) {
    auto result = threadReader().read(path, std::numeric_limits<std::uint64_t>::max(),
                                      [&](const platform::FolderEntryAttributes& entry, const auto&) {
                                        out.push_back(rawEntry(std::string(entry.name), entry));
                                      });
    outcome.read = result.opened;
    outcome.error = result.error;
    outcome.denied = result.error == EACCES || result.entryDenied;
    return outcome;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    outcome.error = errno;
    outcome.denied = outcome.error == EACCES;
    return outcome;
  }
  outcome = readOpenFolder(listings, fd, path, out);
  ::close(fd);
  return outcome;
}

std::vector<SharedListings::Entry> entriesOf(std::vector<RawEntry>& raw) {
  using Type = platform::FolderEntryType;
  std::vector<SharedListings::Entry> listed;
  listed.reserve(raw.size());
  for (auto& entry : raw) {
    SharedListings::Entry e{std::move(entry.name), entry.examined && entry.type == Type::directory,
                            entry.examined && entry.type == Type::regular, std::nullopt};
    if (entry.examined && !e.isDirectory) e.size = entry.size;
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
  if (!readFolder(_folderListings.get(), path, raw).read) return std::nullopt;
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
  if (!readOpenFolder(_folderListings.get(), folderFd, withoutTrailingSlash(folder.path()), raw).read) return std::nullopt;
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
  if (!isFolder(st.st_mode)) return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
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
  platform::FolderEntryAttributes rootStatus;
  const bool rootKnown = platform::FolderReader::readAttributes(root, rootStatus);

  // Opens a folder into a frame: files summed, subfolders queued.
  auto open = [&](const std::string& path, std::int64_t ownBytes, Frame& frame) {
    using Type = platform::FolderEntryType;
    frame.path = path;
    frame.disk = ownBytes;
    frame.plain = rootKnown;
    std::vector<RawEntry> raw;
    const FolderRead read = readFolder(_folderListings.get(), path, raw);
    {
      std::lock_guard lock(_mutex);
      ++_foldersRead;
    }
    if (read.denied) denied = true;
    if (!read.read) frame.plain = false;
    for (const auto& entry : raw) {
      if (!entry.examined) {
        frame.plain = false;
        continue;
      }
      const std::int64_t blocks = entry.allocatedSize;
      if (entry.device != rootStatus.device) frame.plain = false;
      if (entry.type == Type::directory) {
        if (entry.linkCount == kSaturatedLinkCount) {
          frame.total += kSaturatedFolderSize;
          frame.plain = false;
        } else {
          frame.folders.push_back({path + "/" + entry.name, blocks});
        }
        continue;
      }
      if (entry.linkCount > 1) frame.plain = false;
      frame.disk += blocks;
      if (entry.type == Type::regular) frame.total += blocks;
    }
  };

  std::vector<Frame> stack(1);
  open(root, rootKnown ? static_cast<std::int64_t>(rootStatus.allocatedSize) : 0, stack.back());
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
