// Hashes a package (a folder shown as one file) over its whole structure, one
// unit of work per update() so that packages compared together are read in
// lock-step and drop out as soon as they differ: first the folder listings
// (names, kinds and sizes), then the files' contents, then the links' targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dff/file_reader.h"
#include "dff/items.h"
#include "dff/md5.h"
#include "dff/tree_stamp.h"

namespace dff {

class PackageHasher {
 public:
  PackageHasher(Package* package, std::int64_t minSize);

  // Does one unit of the first unfinished stage. Returns true when all stages are
  // done (the package's tree stamp is then set). Throws std::runtime_error when
  // the package cannot be hashed.
  bool update();

  Package* package() const { return _package; }
  const MD5& md5() const { return _md5; }

 private:
  struct Entry {
    Path path;
    Stamp stamp;
  };
  void listNextFolder();
  void hashNextFile();
  void hashNextLink();
  bool finished() const { return _folders.empty() && _files.empty() && _links.empty(); }

  MD5 _md5;
  std::optional<PackageStampBuilder> _stamp;
  Package* _package;
  std::int64_t _minSize;
  std::optional<FileReader> _reader;
  std::vector<Entry> _files;
  std::vector<Entry> _links;
  std::vector<Path> _folders;
};

// Reads the target of the link at `path` (at most 1024 bytes). None on failure.
std::optional<std::string> readLinkTarget(const Path& path);

}  // namespace dff
