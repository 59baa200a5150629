// Tree stamps: one digest of the stamps (device, inode, length, times) of a folder
// or package and of everything inside it. The search computes a container's stamp
// from what it walked and read; computed again from the disk, the same digest
// means nothing inside was added, removed, renamed, written or replaced since, so
// a folder proven to be a copy can be confirmed as still that copy (at the end of
// the search, and again just before anything is removed) without reading a byte
// of content.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dff/hash_value.h"
#include "dff/items.h"
#include "dff/md5.h"
#include "dff/path.h"

namespace dff {

// Builds the stamp of one folder from its own stamp and its entries, which are
// added in ascending byte order of their names.
class FolderStampBuilder {
 public:
  explicit FolderStampBuilder(const Stamp& folder);
  void addFile(std::string_view name, const Stamp& stamp) { addStamped(name, 0, stamp); }
  void addLink(std::string_view name, const Stamp& stamp) { addStamped(name, 2, stamp); }
  void addFolder(std::string_view name, const HashValue& tree) { addTree(name, 1, tree); }
  void addPackage(std::string_view name, const HashValue& tree) { addTree(name, 3, tree); }
  HashValue digest() const { return _md5.hashValue(); }

 private:
  void addStamped(std::string_view name, std::uint8_t kind, const Stamp& stamp);
  void addTree(std::string_view name, std::uint8_t kind, const HashValue& tree);
  MD5 _md5;
};

// One folder inside a package as it is hashed: its regular files, links and
// sub-folders, each list sorted by name. Throws std::runtime_error ("Failed to
// open directory", "Failed to read file info", "Unknown file type").
struct PackageFolderListing {
  struct Entry {
    std::string name;
    Stamp stamp;
  };
  std::vector<Entry> files, links, folders;
};
PackageFolderListing listPackageFolder(const Path& folder);

// Accumulates a package's stamp while its folders are listed, in the order the
// package hasher lists them.
class PackageStampBuilder {
 public:
  explicit PackageStampBuilder(const Stamp& package);
  void addListing(const PackageFolderListing& listing);
  HashValue digest() const { return _md5.hashValue(); }

 private:
  MD5 _md5;
};

// The stamps as the disk gives them now; none when anything cannot be read or is
// of a kind the search never takes as a copy. A folder is read as the walk reads
// it (".DS_Store" files left out, packages inside taken as wholes); a package as
// the package hasher reads it (everything inside).
std::optional<HashValue> folderTreeStampOnDisk(const Path& path);
std::optional<HashValue> packageTreeStampOnDisk(const Path& path);

// A member of a group as the search left it, to be checked again before anything
// is done to it.
struct ItemCheck {
  enum class Kind { file, link, folder, package };
  Kind kind = Kind::file;
  std::optional<Stamp> stamp;     // the item itself (for a container, the folder)
  std::optional<HashValue> tree;  // folders and packages: their tree stamp

  static ItemCheck of(const File& item);
};

// Whether `path` is still the item `check` describes, unchanged; false when that
// cannot be told (no stamp, or something cannot be read).
bool stillAsFound(const Path& path, const ItemCheck& check);

}  // namespace dff
