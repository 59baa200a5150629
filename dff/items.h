// The items the duplicate engine compares: files, links, folders, packages, photo
// libraries and their photos. Each item is owned by its parent folder's child list
// (roots by the finder); `parent` is a plain back pointer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dff/hash_value.h"
#include "dff/path.h"

namespace dff {

class Container;

// What tells a file as it was seen from any other: its device and inode (the same
// file under another name, or another file at the same name), its length, and its
// modification and change times (any write, rename over it, link or mode change).
// Its names and blocks are noted beside, for what removing it would free; they
// change only with its change time, and are not compared.
struct Stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::int64_t changed = 0;   // nanoseconds since the epoch
  std::uint32_t links = 0;    // names of the file
  std::int64_t allocated = 0; // bytes of its blocks

  static Stamp of(const struct stat& info);
  bool sameFile(const Stamp& other) const { return device == other.device && inode == other.inode; }
  friend bool operator==(const Stamp& a, const Stamp& b) {
    return a.sameFile(b) && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
  }
};

class File {
 public:
  File(Path path, std::int64_t size, Container* parent = nullptr)
      : path(std::move(path)), size(size), parent(parent) {}
  virtual ~File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The uniform type identifier, looked up on first use; none when unknown.
  const std::optional<std::string>& getType();
  const std::optional<std::string>& typeInfo() { return getType(); }

  Path path;
  std::int64_t size = 0;
  Container* parent = nullptr;
  HashValue hash{};
  bool unique = false;  // proven to have no duplicate, or unusable as one
  // As the walk saw it (for a folder or package: the folder itself). Its content
  // is read only while it still matches; none when it could not be looked at.
  std::optional<Stamp> stamp;

 private:
  bool _typeFetched = false;
  std::optional<std::string> _type;
};

class Symlink : public File {
 public:
  using File::File;
};

class Container : public File {
 public:
  using File::File;
  bool duplicate = false;  // belongs to a duplicate group
  // A digest of the stamps of everything inside, as the search saw them (see
  // tree_stamp.h): the folder is what was compared only while its tree on disk
  // gives the same digest.
  std::optional<HashValue> treeStamp;
};

class Directory : public Container {
 public:
  using Container::Container;
  std::vector<std::shared_ptr<File>> children;
};

class Package : public Container {
 public:
  Package(Path path, Container* parent = nullptr) : Container(std::move(path), 0, parent) {}
};

class Photo : public File {
 public:
  Photo(std::string id, Path path, std::int64_t size, Container* parent)
      : File(std::move(path), size, parent), id(std::move(id)) {}
  std::string id;  // the asset's identifier in its library
};

class PhotoLibrary : public Package {
 public:
  using Package::Package;
  std::vector<std::shared_ptr<Photo>> photos;
};

// 0 for a plain file, 1 for a folder, 2 for a link, 3 for anything else
// (packages, libraries, photos); by exact class.
int fileTypeId(const File& item);

}  // namespace dff
