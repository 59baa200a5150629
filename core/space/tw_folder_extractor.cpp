/*
 * Reads one folder's entries, sorts them into subfolders and files with allocated sizes, and drops
 * entries on another device or already counted. A process-wide scan context holds the starting
 * device and the set of object identifiers seen so far. setupScanContextWithDeviceNumber replaces
 * it, and it is read under a lock. Each extract call uses the context passed in or, when none is,
 * the current one. Both readers feed ElementSorter: a bulk reader through platform::FolderReader,
 * and a readdir plus fstatat reader. A folder with too many entries is not listed but reported to
 * completion as one estimated file; otherwise foldersFound, filesFound and then completion with
 * nothing are called, in that order.
 */
#include "core/space/tw_folder_extractor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/folder_reader.h"

namespace tw {
namespace {

std::mutex& processContextLock() {
  // Allocated and never deleted, so the lock is never destroyed, even while statics are torn down
  // at exit.
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::shared_ptr<TWScanContext>& processContext() {
  static auto* context = new std::shared_ptr<TWScanContext>();
  return *context;
}

std::shared_ptr<TWScanContext> currentContext() {
  // Returns a copy taken under the lock, so the caller keeps its context alive even if a new scan
  // replaces it meanwhile.
  std::lock_guard lock(processContextLock());
  return processContext();
}

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  // A slash is added only when missing: "/a" with "b" gives "/a/b", "/" with "b" gives "/b", and
  // an empty folder gives "/b".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Sorts one read entry into the two lists, or leaves it out.
class ElementSorter {
 public:
  ElementSorter(const std::string& folder, TWScanContext& context) : _folder(folder), _context(context) {}

  void add(const platform::FolderEntryAttributes& entry) {
    if (entry.name.empty()) return;
    if (entry.device != _context.deviceNumber) return;  // never leave the starting device
    // An object can be met twice only as a folder (through a bind mount), with several
    // names, or as a mount point of its own; only those are looked up in the shared set.
    bool mayRecur = entry.type == platform::FolderEntryType::directory || entry.linkCount > 1 || entry.isMountRoot;
    // The lookup also records the identifier, so the first meeting passes and every later one is
    // dropped.
    if (mayRecur && _context.isAlreadyPresent(entry.fileIdentifier)) return;
    TWFolderElement element;
    element.path = joinPath(_folder, entry.name);
    switch (entry.type) {
      case platform::FolderEntryType::regular:
        element.isNormalFile = true;
        element.size = entry.allocatedSize;
        files.push_back(std::move(element));
        break;
      case platform::FolderEntryType::symlink:
        element.isSymbolicLink = true;
        // A link whose allocation exceeds kMaxSymbolicLinkSize is still listed but counts zero
        // bytes.
        element.size = entry.allocatedSize > TWFolderExtractor::kMaxSymbolicLinkSize ? 0 : entry.allocatedSize;
        files.push_back(std::move(element));
        break;
      case platform::FolderEntryType::directory:
        element.isFolder = true;
        // Folders carry no size here; they are sized only by reading them.
        folders.push_back(std::move(element));
        break;
      case platform::FolderEntryType::other:
        element.isSpecialFile = true;
        // Special files keep the default size.
        files.push_back(std::move(element));
        break;
    }
  }

  std::vector<TWFolderElement> folders;
  std::vector<TWFolderElement> files;

 private:
  // Held by reference: the folder string must outlive the sorter.
  const std::string& _folder;
  TWScanContext& _context;
};

TWFolderElement estimatedFolder(const std::string& path, std::uint64_t entryCount) {
  TWFolderElement element;
  element.path = path;
  element.isNormalFile = true;
  // The entry count is masked before it is multiplied, so the estimate is the kept count times
  // kBytesPerEstimatedEntry.
  element.size = (entryCount & 0x7FFFFFF) * TWFolderExtractor::kBytesPerEstimatedEntry;
  return element;
}

platform::FolderEntryAttributes attributesOf(const struct stat& st, std::string_view name) {
  platform::FolderEntryAttributes a;
  a.name = name;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: a.type = platform::FolderEntryType::regular; break;
    case S_IFDIR: a.type = platform::FolderEntryType::directory; break;
    case S_IFLNK: a.type = platform::FolderEntryType::symlink; break;
    default: a.type = platform::FolderEntryType::other; break;
  }
  // Major in the high 32 bits and minor in the low ones, the same encoding used for the context's
  // device number.
  a.device = (static_cast<std::uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev);
  a.fileIdentifier = st.st_ino;
  a.linkCount = static_cast<std::uint32_t>(st.st_nlink);
  // st_blocks counts 512-byte units: 8 blocks give 4096 bytes.
  a.allocatedSize = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return a;
}

}  // namespace

TWFolderElement TWFolderElement::initWith(const struct stat& record, std::string path) {
  TWFolderElement element;
  element.path = std::move(path);
  switch (record.st_mode & S_IFMT) {
    // A folder returns before any size is set.
    case S_IFDIR: element.isFolder = true; return element;
    case S_IFIFO:
    case S_IFCHR:
    case S_IFBLK:
    case S_IFSOCK: element.isSpecialFile = true; break;
    case S_IFLNK: element.isSymbolicLink = true; break;
    default: element.isNormalFile = true; break;
  }
  element.size = static_cast<std::uint64_t>(record.st_blocks) * 512;
  return element;
}

bool TWScanContext::isAlreadyPresent(std::uint64_t fileIdentifier) {
  std::lock_guard lock(_lock);
  // insert reports false when the identifier was already there, so the call answers "seen" and
  // marks the identifier as seen at once.
  return !_seen.insert(fileIdentifier).second;
}

std::shared_ptr<TWScanContext> TWFolderExtractor::setupScanContextWithDeviceNumber(std::uint64_t deviceNumber) {
  auto context = std::make_shared<TWScanContext>(deviceNumber);
  std::lock_guard lock(processContextLock());
  // Context holders from earlier scans keep their old context; only later lookups see this one.
  processContext() = context;
  return context;
}

bool TWFolderExtractor::isAlreadyPresent(std::uint64_t fileIdentifier) {
  auto context = currentContext();
  // With no context set, nothing counts as seen.
  return context && context->isAlreadyPresent(fileIdentifier);
}

void TWFolderExtractor::extractFolderUsingAttrListMethodWith(const std::string& path, const ElementsFound& foldersFound,
                                                             const ElementsFound& filesFound,
                                                             const Completion& completion, TWScanContext* context) {
  // Keeps the current context alive for the whole call when none was passed.
  std::shared_ptr<TWScanContext> held;
  if (!context) {
    held = currentContext();
    context = held.get();
  }
  // Each pool thread keeps its buffers from one folder to the next.
  thread_local platform::FolderReader reader;
  std::optional<ElementSorter> sorter;
  platform::FolderReadResult result;
  // Without a context the folder is not read, and result stays default-constructed.
  if (context) {
    result = reader.read(path, kMaxFolderEntries,
                         [&](const platform::FolderEntryAttributes& entry, const platform::FolderReadResult& folder) {
                           // The sorter is made at the first entry, so an empty folder sends two
                           // empty lists.
                           if (!sorter) {
                             sorter.emplace(path, *context);
                             sorter->files.reserve(folder.entryCount);
                           }
                           sorter->add(entry);
                         });
  }
  if (!result.opened) {
    if (completion) completion(std::nullopt);
    return;
  }
  if (result.overLimit) {
    // An over-limit folder sends no lists, only the estimate.
    if (completion) completion(estimatedFolder(path, result.entryCount));
    return;
  }
  if (foldersFound) foldersFound(sorter ? std::move(sorter->folders) : std::vector<TWFolderElement>{});
  if (filesFound) filesFound(sorter ? std::move(sorter->files) : std::vector<TWFolderElement>{});
  if (completion) completion(std::nullopt);
}

void TWFolderExtractor::extractFolderWith(const std::string& path, const ElementsFound& foldersFound,
                                          const ElementsFound& filesFound, const Completion& completion,
                                          TWScanContext* context) {
  std::shared_ptr<TWScanContext> held;
  if (!context) {
    held = currentContext();
    context = held.get();
  }
  // O_NOFOLLOW keeps a symlink at path from being followed, and O_DIRECTORY makes the open fail
  // for anything but a folder.
  int fd = context ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    // fdopendir takes over fd only when it succeeds; otherwise fd is closed here.
    if (fd >= 0) ::close(fd);
    if (completion) completion(std::nullopt);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // All names are gathered before any stat, so an oversized folder is estimated without statting
  // its entries.
  if (names.size() >= kMaxFolderEntries) {
    ::closedir(dir);
    if (completion) completion(estimatedFolder(path, names.size()));
    return;
  }
  struct stat own {};
  std::uint64_t ownDevice = 0;
  // If fstat fails, ownDevice stays 0, so every entry on a nonzero device counts as a mount root
  // and goes through the shared set.
  if (::fstat(fd, &own) == 0) ownDevice = attributesOf(own, {}).device;
  // Without mount ids, a mount point shows as an entry on another device than its folder.
  ElementSorter sorter(path, *context);
  for (const auto& name : names) {
    struct stat st {};
    // Entries that vanish or cannot be statted after readdir are skipped.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto attributes = attributesOf(st, name);
    attributes.mountId = attributes.device;
    attributes.isMountRoot = attributes.device != ownDevice;
    sorter.add(attributes);
  }
  ::closedir(dir);
  if (foldersFound) foldersFound(std::move(sorter.folders));
  if (filesFound) filesFound(std::move(sorter.files));
  if (completion) completion(std::nullopt);
}

}  // namespace tw
