/*
 * Computes tree stamps: MD5 digests over the stamps (device, inode, size, modification and change
 * times) of a folder or package and everything under it, either read from the disk here or fed by
 * a caller through the two builders. A folder's digest starts with its own stamp, then takes each
 * entry in name order as a kind byte, a length-prefixed name and either the entry's stamp or, for
 * a sub-folder or package, that child's own digest, so digests nest. A package's digest takes its
 * own stamp, then each folder's files, links and sub-folders as counted lists, with folders taken
 * from a stack. stillAsFound recomputes these from the disk and compares them with what
 * ItemCheck::of captured from the search's item.
 */
#include "dff/tree_stamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "dff/dir_handle.h"
#include "dff/package_kind.h"

namespace dff {

namespace {

void feedStamp(MD5& md5, const Stamp& stamp) {
  md5.updateValue(stamp.device);
  md5.updateValue(stamp.inode);
  md5.updateValue(stamp.size);
  md5.updateValue(stamp.modified);
  md5.updateValue(stamp.changed);
}

// The length goes in before the bytes so adjacent names cannot run together: entries "ab" then "c"
// feed 2,ab,1,c while "a" then "bc" feed 1,a,2,bc, where bare names would feed the same bytes.
void feedName(MD5& md5, std::string_view name) {
  md5.updateValue(static_cast<std::uint64_t>(name.size()));
  md5.update(name.data(), name.size());
}

// A folder opened without following a link, and its stamp as the open descriptor
// shows it: the folder listed is the one stamped.
struct OpenFolder {
  DIR* dir = nullptr;
  Stamp stamp;
  ~OpenFolder() {
    if (dir) ::closedir(dir);
  }
};

bool openFolder(const Path& path, OpenFolder& folder) {
  // O_NOFOLLOW makes a link at `path` fail instead of being listed through.
  int fd = ::open(path.cStr(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Both stamp and listing come from this one descriptor, so they describe the same folder even if
  // the path is swapped meanwhile. On success the DIR owns the descriptor and OpenFolder's
  // destructor closes it; on failure it is closed here.
  if (::fstat(fd, &info) != 0 || !(folder.dir = ::fdopendir(fd))) {
    ::close(fd);
    return false;
  }
  folder.stamp = Stamp::of(info);
  return true;
}

// Gives none on any read failure or on an entry that is not a regular file, link or folder;
// sub-folders and packages are stamped recursively and enter as digests.
std::optional<HashValue> folderStamp(const Path& path) {
  OpenFolder folder;
  if (!openFolder(path, folder)) return std::nullopt;
  struct Entry {
    std::string name;
    struct stat info;
  };
  std::vector<Entry> entries;
  while (dirent* entry = ::readdir(folder.dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(folder.dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // Only a regular file of that name is left out; a folder or link called .DS_Store still
    // counts.
    if (S_ISREG(info.st_mode) && name == ".DS_Store") continue;
    entries.push_back({std::string(name), info});
  }
  // Byte-order sorting makes the digest independent of readdir's order and matches the ascending
  // order the builder requires.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  FolderStampBuilder builder(folder.stamp);
  for (const auto& entry : entries) {
    if (S_ISREG(entry.info.st_mode)) {
      builder.addFile(entry.name, Stamp::of(entry.info));
    } else if (S_ISLNK(entry.info.st_mode)) {
      builder.addLink(entry.name, Stamp::of(entry.info));
    } else if (S_ISDIR(entry.info.st_mode)) {
      const Path child = path / entry.name;
      // A package inside the folder is hashed whole under the package hasher's rules, not walked
      // as a folder.
      auto tree = isPackageName(entry.name) ? packageTreeStampOnDisk(child) : folderStamp(child);
      if (!tree) return std::nullopt;
      if (isPackageName(entry.name)) builder.addPackage(entry.name, *tree);
      else builder.addFolder(entry.name, *tree);
    } else {
      return std::nullopt;
    }
  }
  return builder.digest();
}

}  // namespace

FolderStampBuilder::FolderStampBuilder(const Stamp& folder) { feedStamp(_md5, folder); }

void FolderStampBuilder::addStamped(std::string_view name, std::uint8_t kind, const Stamp& stamp) {
  _md5.updateValue(kind);
  feedName(_md5, name);
  feedStamp(_md5, stamp);
}

void FolderStampBuilder::addTree(std::string_view name, std::uint8_t kind, const HashValue& tree) {
  _md5.updateValue(kind);
  feedName(_md5, name);
  // The child's digest stands in for its contents, so a change anywhere deep inside changes every
  // enclosing folder's digest.
  _md5.update(tree.bytes.data(), tree.bytes.size());
}

PackageFolderListing listPackageFolder(const Path& folder) {
  DirHandle dir(folder.cStr());
  if (!dir.get()) throw std::runtime_error("Failed to open directory");
  PackageFolderListing listing;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      throw std::runtime_error("Failed to read file info");
    }
    PackageFolderListing::Entry item{std::string(name), Stamp::of(info)};
    if (S_ISREG(info.st_mode)) listing.files.push_back(std::move(item));
    else if (S_ISLNK(info.st_mode)) listing.links.push_back(std::move(item));
    else if (S_ISDIR(info.st_mode)) listing.folders.push_back(std::move(item));
    else throw std::runtime_error("Unknown file type");
  }
  auto byName = [](const PackageFolderListing::Entry& a, const PackageFolderListing::Entry& b) { return a.name < b.name; };
  std::sort(listing.files.begin(), listing.files.end(), byName);
  std::sort(listing.links.begin(), listing.links.end(), byName);
  std::sort(listing.folders.begin(), listing.folders.end(), byName);
  return listing;
}

PackageStampBuilder::PackageStampBuilder(const Stamp& package) { feedStamp(_md5, package); }

void PackageStampBuilder::addListing(const PackageFolderListing& listing) {
  // Each list is preceded by its count, which fixes where files end and links begin; with no
  // per-entry kind byte, moving a name from files to links still changes what is fed.
  for (const auto* list : {&listing.files, &listing.links, &listing.folders}) {
    _md5.updateValue(static_cast<std::uint64_t>(list->size()));
    for (const auto& entry : *list) {
      feedName(_md5, entry.name);
      feedStamp(_md5, entry.stamp);
    }
  }
}

std::optional<HashValue> folderTreeStampOnDisk(const Path& path) { return folderStamp(path); }

ItemCheck ItemCheck::of(const File& item) {
  ItemCheck check;
  check.stamp = item.stamp;
  const int type = fileTypeId(item);
  if (const auto* container = dynamic_cast<const Container*>(&item)) {
    // A container whose fileTypeId is 1 is a folder and any other a package; among other items 2
    // means link and the rest are files.
    check.kind = type == 1 ? Kind::folder : Kind::package;
    check.tree = container->treeStamp;
  } else {
    check.kind = type == 2 ? Kind::link : Kind::file;
  }
  return check;
}

bool stillAsFound(const Path& path, const ItemCheck& check) {
  switch (check.kind) {
    case ItemCheck::Kind::file:
    case ItemCheck::Kind::link: {
      struct stat info {};
      // lstat stamps a link itself, not its target; a check without a stamp never matches.
      if (!check.stamp || ::lstat(path.cStr(), &info) != 0) return false;
      const bool kindAsFound = check.kind == ItemCheck::Kind::file ? S_ISREG(info.st_mode) : S_ISLNK(info.st_mode);
      return kindAsFound && Stamp::of(info) == *check.stamp;
    }
    case ItemCheck::Kind::folder:
      // check.tree must hold a value, so a folder that cannot be read (none from the disk) never
      // compares equal.
      return check.tree && folderTreeStampOnDisk(path) == check.tree;
    case ItemCheck::Kind::package:
      return check.tree && packageTreeStampOnDisk(path) == check.tree;
  }
  // Reached only for a kind value outside the four enumerators.
  return false;
}

std::optional<HashValue> packageTreeStampOnDisk(const Path& path) {
  struct stat info {};
  // lstat with S_ISDIR refuses a link to a folder as well as a file.
  if (::lstat(path.cStr(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  PackageStampBuilder builder(Stamp::of(info));
  // The order the package hasher lists folders in: the last pushed first.
  std::vector<Path> folders{path};
  try {
    while (!folders.empty()) {
      // Taking from the back is depth-first: sub-folders are pushed in name order, so the
      // last-named one is listed next.
      Path folder = std::move(folders.back());
      folders.pop_back();
      PackageFolderListing listing = listPackageFolder(folder);
      builder.addListing(listing);
      for (const auto& sub : listing.folders) folders.push_back(folder / sub.name);
    }
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  return builder.digest();
}

}  // namespace dff
