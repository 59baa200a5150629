/*
 * Hashes a package in small steps. The first update() records the package's own lstat in a stamp
 * builder, and each call then lists one folder, advances one file's reading, or reads one link
 * target, in that priority. Listings feed kinds, names and sizes into one MD5 and fill stacks that
 * later steps drain into the same MD5; when all stacks are empty the tree stamp is set.
 */
#include "dff/package_hasher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace dff {

namespace {

enum EntryType : std::uint8_t { kRegular = 0, kLink = 1, kFolder = 2 };

}  // namespace

std::optional<std::string> readLinkTarget(const Path& path) {
  char buffer[1024];
  // readlink adds no terminator; the returned length bounds the string.
  ssize_t length = ::readlink(path.cStr(), buffer, sizeof buffer);
  if (length < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

PackageHasher::PackageHasher(Package* package, std::int64_t minSize) : _package(package), _minSize(minSize) {
  _folders.push_back(package->path);
}

bool PackageHasher::update() {
  if (!_stamp) {
    // The package as it is when its hashing starts; every listing below adds to it.
    struct stat info {};
    if (::lstat(_package->path.cStr(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw std::runtime_error("Failed to open directory");
    }
    _stamp.emplace(Stamp::of(info));
  }
  if (!_folders.empty()) listNextFolder();
  else if (!_files.empty()) hashNextFile();
  else if (!_links.empty()) hashNextLink();
  // Checked after the step, so the call that finishes the last unit returns true.
  if (!finished()) return false;
  _package->treeStamp = _stamp->digest();
  return true;
}

void PackageHasher::listNextFolder() {
  Path folder = std::move(_folders.back());
  _folders.pop_back();
  PackageFolderListing listing = listPackageFolder(folder);
  _stamp->addListing(listing);

  auto addSized = [&](const PackageFolderListing::Entry& entry, EntryType type, std::vector<Entry>& stack) {
    const std::int64_t size = entry.stamp.size;
    _package->size += size;
    _md5.updateValue(static_cast<std::uint8_t>(type));
    // The name's length goes in before the name, so neighbouring names cannot run together:
    // "ab","c" and "a","bc" feed different bytes.
    _md5.updateValue(static_cast<std::uint64_t>(entry.name.size()));
    _md5.updateValue(size);
    _md5.update(entry.name.data(), entry.name.size());
    stack.push_back({folder / entry.name, entry.stamp});
  };
  for (const auto& entry : listing.files) addSized(entry, kRegular, _files);
  for (const auto& entry : listing.links) addSized(entry, kLink, _links);
  for (const auto& entry : listing.folders) {
    _md5.updateValue(static_cast<std::uint8_t>(kFolder));
    _md5.updateValue(static_cast<std::uint64_t>(entry.name.size()));
    _md5.update(entry.name.data(), entry.name.size());
    _folders.push_back(folder / entry.name);
  }
  // Sizes are complete only once no folder waits, so a package below minSize is dropped before any
  // content is read.
  if (_folders.empty() && _package->size < _minSize) throw std::runtime_error("Too small");
}

void PackageHasher::hashNextFile() {
  Entry& entry = _files.back();
  bool done = entry.stamp.size == 0;
  if (!done) {
    if (!_reader) _reader.emplace(entry.path, entry.stamp.size, entry.stamp);
    done = _reader->read(_md5);
  }
  if (done) {
    _reader.reset();
    _files.pop_back();
  }
}

void PackageHasher::hashNextLink() {
  Entry entry = std::move(_links.back());
  auto target = readLinkTarget(entry.path);
  // A target whose length differs from the listed size means the link changed after it was listed.
  if (!target || static_cast<std::int64_t>(target->size()) != entry.stamp.size) {
    throw std::runtime_error("Failed to read symbolic link");
  }
  _links.pop_back();
  _md5.update(target->data(), target->size());
}

}  // namespace dff
