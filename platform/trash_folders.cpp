/*
 * Finds and opens the current user's Trash folders and refuses any that another user could have
 * put in place. userTrashLocations lists the candidate locations, and trashHolding maps a path
 * back to the Trash whose items folder contains it. OpenTrash::open walks down from each top with
 * descriptors, checking type, owner and sticky bit with fstat at each step. A successful OpenTrash
 * owns up to three descriptors, which its destructor or move assignment closes, and its identity
 * lets callers treat one Trash seen through two mounts as one.
 */
#include "platform/trash_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/linux/system_tree.h"
#include "platform/locations.h"
#include "platform/no_follow_path.h"
#include "platform/storage_devices.h"

namespace tw::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Avoids a double slash at the root: join("/", "x") gives "/x".
std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Cuts the last suffix.size() characters without comparing them to `suffix`.
std::string withoutSuffix(const std::string& path, const std::string& suffix) {
  return path.substr(0, path.size() - suffix.size());
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Opens the folder `name` of `dirFd` and checks it: a real folder (a link fails with
// ELOOP), owned by `owner` when given, sticky when `sticky`. -1 with errno set otherwise.
int openChecked(int dirFd, const std::string& name, std::optional<uid_t> owner, bool sticky) {
  const int fd = openFolderNoFollow(dirFd, name);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  // fstat runs on the opened descriptor, so every check applies to the very folder the caller will
  // use, not to a path that could change meanwhile.
  if (::fstat(fd, &st) != 0) error = errno;
  else if (!S_ISDIR(st.st_mode)) error = ENOTDIR;
  else if (owner && st.st_uid != *owner) error = EPERM;
  else if (sticky && !(st.st_mode & S_ISVTX)) error = EPERM;
  if (error == 0) return fd;
  ::close(fd);
  // errno is set after close, so the caller sees the failed check's reason and not a later close
  // result.
  errno = error;
  return -1;
}

// Closes the descriptors it holds when it goes out of scope, unless released.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    // errno is saved and restored so that closing during an early return does not overwrite the
    // failure reason the caller reads.
    const int error = errno;
    for (int fd : fds) ::close(fd);
    errno = error;
  }
  // A negative result is passed through without being recorded, so a failed open can be kept and
  // tested in one expression.
  int keep(int fd) {
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  // After release the destructor closes nothing, and the descriptors belong to whoever took them.
  void release() { fds.clear(); }
};

}  // namespace

// With top "/media/x" and user 1000, volumeShared gives "/media/x/.Trash/1000" and volumeUser
// gives "/media/x/.Trash-1000".
std::string TrashLocation::trashPath() const {
  switch (kind) {
    case Kind::home: return join(top, "Trash");
    case Kind::volumeShared: return join(top, ".Trash/" + std::to_string(user));
    case Kind::volumeUser: return join(top, ".Trash-" + std::to_string(user));
    case Kind::prepared: return join(top, ".Trash");
  }
  // Reached only for a Kind value outside the enum.
  return {};
}

std::string TrashLocation::filesPath() const {
  // The prepared Trash keeps its items directly inside it, so its items folder is the Trash
  // itself.
  return kind == Kind::prepared ? trashPath() : trashPath() + "/files";
}

std::optional<OpenTrash> OpenTrash::open(const TrashLocation& location) {
  Descriptors above;  // the folders above the Trash, closed on return
  // The home Trash's top is the user's own data folder or home, which may lie behind a
  // link of theirs; a volume's top, a mount point, is reached without following one.
  const bool volume =
      location.kind == TrashLocation::Kind::volumeShared || location.kind == TrashLocation::Kind::volumeUser;
  int top = -1;
  if (volume) {
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return std::nullopt;
    top = above.keep(openFolderNoFollow(root, location.top));
    // The open's errno is kept across closing the root, because the failure below reports it.
    const int error = errno;
    ::close(root);
    errno = error;
  } else {
    top = above.keep(::open(location.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (top < 0) return std::nullopt;
  // `folder` is where the Trash's own name is looked up: the top itself, or the sticky .Trash
  // inside it for the shared form.
  int folder = top;
  std::string name;
  switch (location.kind) {
    case TrashLocation::Kind::home: name = "Trash"; break;
    case TrashLocation::Kind::prepared: name = ".Trash"; break;
    case TrashLocation::Kind::volumeUser: name = ".Trash-" + std::to_string(location.user); break;
    case TrashLocation::Kind::volumeShared:
      // Anyone may own the shared .Trash (an administrator made it), but it must be a
      // real folder with the sticky bit, so that no user can rename another's folder in it.
      folder = above.keep(openChecked(top, ".Trash", std::nullopt, true));
      if (folder < 0) return std::nullopt;
      name = std::to_string(location.user);
      break;
  }
  Descriptors opened;  // closed unless the Trash passes every check
  // The Trash folder itself must be owned by the user, whatever owns the folders above it.
  const int trash = opened.keep(openChecked(folder, name, location.user, false));
  if (trash < 0) return std::nullopt;
  int files = -1;
  int info = -1;
  if (location.kind == TrashLocation::Kind::prepared) {
    // `files` gets its own duplicate of the Trash descriptor, so close() can close _trash and
    // _files separately.
    files = opened.keep(::fcntl(trash, F_DUPFD_CLOEXEC, 0));
    if (files < 0) return std::nullopt;
  } else {
    files = opened.keep(openChecked(trash, "files", location.user, false));
    if (files < 0) return std::nullopt;
    info = opened.keep(openChecked(trash, "info", location.user, false));
    // A missing info/ is accepted. info then stays -1, and removeRecord reports success without
    // touching anything. Any other failure, such as a link or a foreign owner, rejects the Trash.
    if (info < 0 && errno != ENOENT) return std::nullopt;
  }
  struct stat st {};
  // The identity comes from the items folder, so two mounts of one file system yield the same
  // device and inode pair.
  if (::fstat(files, &st) != 0) return std::nullopt;
  // Only now do the descriptors pass to OpenTrash. The folders above are still closed when `above`
  // goes out of scope.
  opened.release();
  return OpenTrash(location, trash, files, info, {st.st_dev, st.st_ino});
}

OpenTrash::OpenTrash(TrashLocation location, int trash, int files, int info, std::pair<dev_t, ino_t> identity)
    : _location(std::move(location)), _trash(trash), _files(files), _info(info), _identity(identity) {}

// The source is left with -1 descriptors, so its destructor closes nothing.
OpenTrash::OpenTrash(OpenTrash&& other) noexcept
    : _location(std::move(other._location)),
      _trash(std::exchange(other._trash, -1)),
      _files(std::exchange(other._files, -1)),
      _info(std::exchange(other._info, -1)),
      _identity(other._identity) {}

OpenTrash& OpenTrash::operator=(OpenTrash&& other) noexcept {
  if (this != &other) {
    // The self check keeps a self-move from closing its own descriptors.
    close();
    _location = std::move(other._location);
    _trash = std::exchange(other._trash, -1);
    _files = std::exchange(other._files, -1);
    _info = std::exchange(other._info, -1);
    _identity = other._identity;
  }
  return *this;
}

OpenTrash::~OpenTrash() { close(); }

void OpenTrash::close() {
  // Each field is reset to -1, so a later close, for example from the destructor, closes nothing
  // twice.
  for (int* fd : {&_trash, &_files, &_info}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool OpenTrash::removeRecord(const std::string& name) const {
  if (_info < 0) return true;
  const std::string record = name + ".trashinfo";
  // With flags 0, unlinkat removes only a non-folder entry. A record that is already absent also
  // counts as removed.
  return ::unlinkat(_info, record.c_str(), 0) == 0 || errno == ENOENT;
}

bool mayHoldTrash(const std::string& type) {
  // Built once. Any type not in this set, including an unknown one, is allowed.
  static const std::set<std::string> skipped{
      "proc",     "sysfs",    "devtmpfs", "devpts",      "cgroup", "cgroup2",   "securityfs", "pstore",
      "bpf",      "debugfs",  "tracefs",  "mqueue",      "hugetlbfs", "configfs", "fusectl",  "autofs",
      "binfmt_misc", "nsfs",  "efivarfs", "rpc_pipefs",  "nfsd",   "selinuxfs", "tmpfs",      "ramfs"};
  return !skipped.count(type);
}

std::vector<TrashLocation> userTrashLocations(uid_t user) {
  std::vector<TrashLocation> locations;
  const std::string homeFiles = Locations::trashFiles();
  if (Locations::isLiveRoot()) {
    // The home top is the items folder's path with "/Trash/files" cut off, so "X/Trash/files"
    // gives "X".
    locations.push_back({TrashLocation::Kind::home, withoutSuffix(homeFiles, "/Trash/files"), user});
    std::set<std::string> tops;
    for (const auto& entry : readMountTable()) {
      // A mount point listed more than once yields one pair of locations, taken from its first
      // entry with an allowed type.
      if (!mayHoldTrash(entry.type) || !tops.insert(entry.mountPoint).second) continue;
      locations.push_back({TrashLocation::Kind::volumeShared, entry.mountPoint, user});
      locations.push_back({TrashLocation::Kind::volumeUser, entry.mountPoint, user});
    }
  } else {
    locations.push_back({TrashLocation::Kind::prepared, withoutSuffix(homeFiles, "/.Trash"), user});
  }
  return locations;
}

std::optional<std::pair<TrashLocation, std::string>> trashHolding(const std::string& path, uid_t user) {
  // Returns the rest of the path after "folder/", and only for a strictly longer path.
  // "/t/files/a" under "/t/files" gives "a", while "/t/files" itself and "/t/filesX" give none.
  auto below = [&](const std::string& folder) -> std::optional<std::string> {
    if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
      return path.substr(folder.size() + 1);
    }
    return std::nullopt;
  };
  const std::string homeFiles = Locations::trashFiles();
  if (!Locations::isLiveRoot()) {
    // A prepared Linux tree keeps its home Trash where the live system does, in the data folder.
    if (isLinuxSystem()) {
      const std::string data = Locations::userData();
      if (auto rest = below(data + "/Trash/files")) {
        return std::pair{TrashLocation{TrashLocation::Kind::home, data, user}, *rest};
      }
      return std::nullopt;
    }
    if (auto rest = below(homeFiles)) {
      return std::pair{TrashLocation{TrashLocation::Kind::prepared, withoutSuffix(homeFiles, "/.Trash"), user}, *rest};
    }
    return std::nullopt;
  }
  // On the live root, the home Trash is recognised only when the items folder ends in
  // "/Trash/files", so withoutSuffix cuts exactly that ending.
  if (auto rest = below(homeFiles); rest && endsWith(homeFiles, "/Trash/files")) {
    return std::pair{TrashLocation{TrashLocation::Kind::home, withoutSuffix(homeFiles, "/Trash/files"), user}, *rest};
  }
  // The outermost volume Trash on the way: what lies inside one of its items is its item.
  const std::string uid = std::to_string(user);
  const std::pair<std::string, TrashLocation::Kind> forms[] = {
      {"/.Trash-" + uid + "/files/", TrashLocation::Kind::volumeUser},
      {"/.Trash/" + uid + "/files/", TrashLocation::Kind::volumeShared}};
  std::optional<std::pair<TrashLocation, std::string>> found;
  std::size_t foundAt = std::string::npos;
  for (const auto& [form, kind] : forms) {
    const auto at = path.find(form);
    // Both forms are searched and the earlier position wins, while a form that ends the path is
    // skipped. For "/m/.Trash-1000/files/x/.Trash-1000/files/y", the match at position 2 gives top
    // "/m" and rest "x/.Trash-1000/files/y".
    if (at == std::string::npos || at >= foundAt || path.size() == at + form.size()) continue;
    foundAt = at;
    // A match at position 0 means the Trash lies in the root folder, whose top is "/".
    found = std::pair{TrashLocation{kind, at == 0 ? std::string("/") : path.substr(0, at), user},
                      path.substr(at + form.size())};
  }
  return found;
}

}  // namespace tw::platform
