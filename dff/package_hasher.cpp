#include "dff/package_hasher.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "dff/dir_handle.h"

namespace dff {

namespace {

enum EntryType : std::uint8_t { kRegular = 0, kLink = 1, kFolder = 2 };


}  // namespace

std::optional<std::string> readLinkTarget(const Path& path) {
  char buffer[1024];
  ssize_t length = ::readlink(path.cStr(), buffer, sizeof buffer);
  if (length < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

PackageHasher::PackageHasher(Package* package, std::int64_t minSize) : _package(package), _minSize(minSize) {
  _folders.push_back(package->path);
}

bool PackageHasher::update() {
  if (!_folders.empty()) listNextFolder();
  else if (!_files.empty()) hashNextFile();
  else if (!_links.empty()) hashNextLink();
  return finished();
}

void PackageHasher::listNextFolder() {
  Path folder = std::move(_folders.back());
  _folders.pop_back();
  DirHandle dir(folder.cStr());
  if (!dir.get()) throw std::runtime_error("Failed to open directory");
  std::vector<std::string> files, links, folders;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char kind = entry->d_type;
    if (kind == DT_UNKNOWN) {
      struct stat info {};
      if (::lstat((folder / name).cStr(), &info) != 0) throw std::runtime_error("Failed to read file info");
      kind = S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    switch (kind) {
      case DT_REG: files.emplace_back(name); break;
      case DT_LNK: links.emplace_back(name); break;
      case DT_DIR: folders.emplace_back(name); break;
      default: throw std::runtime_error("Unknown file type");
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(links.begin(), links.end());
  std::sort(folders.begin(), folders.end());

  auto addSized = [&](const std::string& name, EntryType type, std::vector<Entry>& stack) {
    Path path = folder / name;
    struct stat info {};
    if (::lstat(path.cStr(), &info) != 0) throw std::runtime_error("Failed to read file info");
    std::int64_t size = info.st_size;
    _package->size += size;
    _md5.updateValue(static_cast<std::uint8_t>(type));
    _md5.updateValue(static_cast<std::uint64_t>(name.size()));
    _md5.updateValue(size);
    _md5.update(name.data(), name.size());
    stack.push_back({std::move(path), size});
  };
  for (const auto& name : files) addSized(name, kRegular, _files);
  for (const auto& name : links) addSized(name, kLink, _links);
  for (const auto& name : folders) {
    _md5.updateValue(static_cast<std::uint8_t>(kFolder));
    _md5.updateValue(static_cast<std::uint64_t>(name.size()));
    _md5.update(name.data(), name.size());
    _folders.push_back(folder / name);
  }
  if (_folders.empty() && _package->size < _minSize) throw std::runtime_error("Too small");
}

void PackageHasher::hashNextFile() {
  Entry& entry = _files.back();
  bool done = entry.size == 0;
  if (!done) {
    if (!_reader) _reader.emplace(entry.path, entry.size);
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
  if (!target || static_cast<std::int64_t>(target->size()) != entry.size) {
    throw std::runtime_error("Failed to read symbolic link");
  }
  _links.pop_back();
  _md5.update(target->data(), target->size());
}

}  // namespace dff
