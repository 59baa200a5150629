/*
 * Finds a trashed item again by the device and inode taken before it was trashed, and renames it
 * back into the folder it left. trashedItemFor captures that identity. restoreFromTrash then
 * searches each folder from trashFoldersFor with findWithRecord on the live root, or the prepared
 * root's .Trash with findByIdentity. It renames only after the original folder's descriptor
 * matches the recorded folder identity and the item still matches in its Trash folder.
 * trashInfoPath parses the records for findWithRecord, and after the rename the item's record, if
 * any, is unlinked.
 */
#include "platform/trash_restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/locations.h"

namespace tw::platform {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// Owns one descriptor and closes it on scope exit. Copying is deleted so that no descriptor is
// closed twice.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Sets the message only when one was asked for and returns the error, so each failure returns in
// one statement.
int fail(std::string* message, int error, const std::string& text) {
  if (message) *message = text;
  return error;
}

// A bare name gives ".", "/x" gives "/", and "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both letter cases are accepted. Anything that is not a hex digit gives -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> readSmallFile(int folder, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO placed as a record, and O_NOFOLLOW refuses a
  // link.
  Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return std::nullopt;
  struct stat st;
  // Anything but a regular file of at most 64 KiB is refused before reading.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file or another error stops the loop. The text is cut to what arrived, so a file that
    // shrank gives a shorter text rather than a failure.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// The mount's top folder above `folder`: the highest folder on the same device.
std::string topFolderOf(std::string folder) {
  struct stat st;
  // Empty when the starting folder cannot be examined.
  if (::lstat(folder.c_str(), &st) != 0) return {};
  const dev_t device = st.st_dev;
  while (folder != "/") {
    std::string parent = folderOf(folder);
    struct stat up;
    // Climbs while the parent is on the same device. For "/mnt/usb/a/b" on a device mounted at
    // "/mnt/usb", it stops at "/mnt/usb".
    if (::lstat(parent.c_str(), &up) != 0 || up.st_dev != device) break;
    folder = parent;
  }
  return folder;
}

struct Found {
  std::string trash;      // the Trash folder
  std::string name;       // the item's name in its files folder (or in the macOS Trash)
  bool hasRecord = false;
};

// AT_SYMLINK_NOFOLLOW compares a link as itself, matching the lstat identity that trashedItemFor
// records.
bool sameIdentity(int folder, const std::string& name, const TrashedItem& item) {
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == item.device &&
         st.st_ino == item.inode;
}

// In a freedesktop Trash: the record whose Path is the original path and whose item
// in files/ is the one that left.
std::optional<Found> findWithRecord(const std::string& trash, const TrashedItem& item) {
  Descriptor info(::open((trash + "/info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Descriptor files(::open((trash + "/files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (info.fd < 0 || files.fd < 0) return std::nullopt;
  struct stat st;
  // Trash folders whose items lie on a device other than the item's are skipped before any record
  // is read.
  if (::fstat(files.fd, &st) != 0 || st.st_dev != item.device) return std::nullopt;
  // A relative Path is relative to the volume's top folder, for Trash folders there.
  const std::string top = topFolderOf(trash);
  // The listing gets a duplicate, so closedir and the Descriptor each close their own descriptor,
  // and info.fd stays usable for openat.
  DIR* listing = ::fdopendir(::dup(info.fd));
  if (!listing) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  while (dirent* entry = ::readdir(listing)) {
    std::string recordName = entry->d_name;
    // A name must have something before the suffix, so ".trashinfo" alone is skipped.
    if (recordName.size() <= kInfoSuffix.size() || !recordName.ends_with(kInfoSuffix)) continue;
    auto text = readSmallFile(info.fd, recordName);
    if (!text) continue;
    auto path = trashInfoPath(*text);
    if (!path) continue;
    // With top "/media/x", a Path of "dir/f" becomes "/media/x/dir/f". With the root as top, it
    // becomes "/dir/f".
    if (path->front() != '/') path = (top == "/" ? "" : top) + "/" + *path;
    if (*path != item.originalPath) continue;
    std::string name = recordName.substr(0, recordName.size() - kInfoSuffix.size());
    // Several records can name the same path. Only the one whose item still has the recorded
    // device and inode is taken, so other trashed items from that path are passed over.
    if (sameIdentity(files.fd, name, item)) return Found{trash, name, true};
  }
  return std::nullopt;
}

// In the macOS-layout Trash of a prepared root, which keeps no records: the entry
// that is the item.
std::optional<Found> findByIdentity(const std::string& trash, const TrashedItem& item) {
  Descriptor folder(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(::dup(folder.fd));
  if (!listing) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // d_ino is compared first, so fstatat runs only for entries whose inode already matches.
    // fstatat then confirms both device and inode.
    if (entry->d_ino == item.inode && sameIdentity(folder.fd, name, item)) return Found{trash, name, false};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> trashInfoPath(const std::string& record) {
  // inGroup tracks whether the current line lies in [Trash Info]. sawGroup requires that group to
  // appear somewhere.
  bool inGroup = false, sawGroup = false;
  std::optional<std::string> encoded;
  std::size_t start = 0;
  // The <= lets a last line without a newline be read. start ends at size plus one.
  while (start <= record.size()) {
    std::size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Trash Info]";
      sawGroup = sawGroup || inGroup;
      continue;
    }
    // The first Path= in the group wins. Later ones, and Path keys in other groups, are ignored.
    if (inGroup && line.rfind("Path=", 0) == 0 && !encoded) encoded = line.substr(5);
  }
  if (!sawGroup || !encoded || encoded->empty()) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < encoded->size(); ++i) {
    char c = (*encoded)[i];
    if (c != '%') {
      path += c;
      continue;
    }
    // A % needs two more characters, so "a%2" is refused, while "%41" decodes to the single
    // character 'A'.
    if (i + 2 >= encoded->size()) return std::nullopt;
    int high = hexValue((*encoded)[i + 1]), low = hexValue((*encoded)[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // A decoded NUL would cut the path short at the system calls, so it is refused.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // Nothing that climbs out of where the record says: no "." or ".." components.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    std::string_view component(path.data() + at, next - at);
    // Empty components, such as the one before a leading slash or in "a//b", pass. Only an exact
    // "." or ".." is refused, so "..x" is kept.
    if (component == "." || component == "..") return std::nullopt;
    at = next + 1;
  }
  return path;
}

std::vector<std::string> trashFoldersFor(const std::string& path) {
  std::vector<std::string> folders;
  // Keeps first-seen order and drops repeats, so a folder reached by two routes is searched once.
  auto add = [&](std::string folder) {
    for (const auto& known : folders) {
      if (known == folder) return;
    }
    folders.push_back(std::move(folder));
  };
  const std::string files = Locations::trashFiles();
  // The Trash around Locations' items folder comes first, then the Trash in GLib's user data
  // folder.
  add(folderOf(files));
  add(std::string(g_get_user_data_dir()) + "/Trash");
  // The volume forms use the top of the original folder's device. When that folder cannot be
  // examined, only the home entries remain.
  const std::string top = topFolderOf(folderOf(path));
  if (!top.empty()) {
    const std::string base = top == "/" ? "" : top;
    add(base + "/.Trash/" + std::to_string(::getuid()));
    add(base + "/.Trash-" + std::to_string(::getuid()));
  }
  return folders;
}

std::optional<TrashedItem> trashedItemFor(const std::string& path) {
  // The item is examined with lstat, so a link is recorded as itself. Its folder uses stat, so the
  // folder is whatever its path resolves to.
  if (path.empty() || path.front() != '/') return std::nullopt;
  struct stat st, folder;
  if (::lstat(path.c_str(), &st) != 0 || ::stat(folderOf(path).c_str(), &folder) != 0) return std::nullopt;
  return TrashedItem{path, st.st_dev, st.st_ino, folder.st_dev, folder.st_ino};
}

int restoreFromTrash(const TrashedItem& item, std::string* message) {
  const std::string name = nameOf(item.originalPath);
  // The last component must be a real name. "/" and "/a/" give an empty name and "/a/.." gives
  // "..", and each is refused.
  if (item.originalPath.empty() || item.originalPath.front() != '/' || name.empty() || name == "." || name == "..") {
    return fail(message, EINVAL, "not an absolute path");
  }
  std::optional<Found> found;
  if (Locations::isLiveRoot()) {
    // Folders are tried in trashFoldersFor's order, and the first match wins.
    for (const auto& trash : trashFoldersFor(item.originalPath)) {
      if ((found = findWithRecord(trash, item))) break;
    }
  } else {
    found = findByIdentity(Locations::trashFiles(), item);
  }
  if (!found) return fail(message, ENOENT, "it is no longer in the Trash");

  // The folder it left, wherever its path leads now: the same folder or nothing.
  Descriptor folder(::open(folderOf(item.originalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  // Device and inode must match the folder recorded before trashing. A folder re-created at the
  // same path has a new identity and gives ESTALE.
  if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0 || st.st_dev != item.folderDevice ||
      st.st_ino != item.folderInode) {
    return fail(message, ESTALE, "the folder it was in is no longer there");
  }
  const std::string itemFolder = found->hasRecord ? found->trash + "/files" : found->trash;
  Descriptor from(::open(itemFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (from.fd < 0) return fail(message, errno, std::strerror(errno));
  // Checked again on the descriptor the rename uses.
  if (!sameIdentity(from.fd, found->name, item)) return fail(message, ENOENT, "it is no longer in the Trash");
  // RENAME_NOREPLACE makes an existing entry at the name fail with EEXIST rather than be replaced.
  // Both ends are the descriptors checked above.
  if (::renameat2(from.fd, found->name.c_str(), folder.fd, name.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    return fail(message, error, error == EEXIST ? "something else has its name now" : std::strerror(error));
  }
  if (found->hasRecord) {
    Descriptor info(::open((found->trash + "/info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The record is removed only after the item is back. A failure to open info or to unlink the
    // record is ignored, and 0 is still returned.
    if (info.fd >= 0) ::unlinkat(info.fd, (found->name + std::string(kInfoSuffix)).c_str(), 0);
  }
  return 0;
}

}  // namespace tw::platform
