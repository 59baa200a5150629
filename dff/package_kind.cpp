/*
 * Recognises packages by the extension of their name, and measures one by walking its tree without
 * following links.
 */
#include "dff/package_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace dff {

namespace {

constexpr std::array<std::string_view, 34> kPackageExtensions = {
    "app", "appex", "bundle", "framework", "plugin", "kext", "xpc", "prefPane", "qlgenerator",
    "mdimporter", "saver", "wdgt", "dSYM", "docset", "photoslibrary", "photolibrary", "aplibrary",
    "migratedphotolibrary", "imovielibrary", "tvlibrary", "musiclibrary", "fcpbundle", "logicx",
    "band", "rtfd", "pages", "numbers", "key", "xcodeproj", "xcworkspace", "playground",
    "sparsebundle", "pkg", "mpkg"};

}  // namespace

bool isPackageName(std::string_view name) {
  auto dot = name.rfind('.');
  // A name with no dot, a dot only at the start (".app") or a trailing dot has no extension. Only
  // the last extension counts, so "x.app.zip" is not a package.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string_view ext = name.substr(dot + 1);
  for (std::string_view known : kPackageExtensions) {
    if (known.size() == ext.size() && ::strncasecmp(known.data(), ext.data(), ext.size()) == 0) return true;
  }
  return false;
}

PackageMetadata packageMetadata(const Path& path) {
  struct stat info {};
  if (::lstat(path.cStr(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  std::int64_t size = 0;
  // The package itself counts as a node. For example, a package whose one folder holds a 10-byte
  // file gives 3 nodes and 10 bytes; folder sizes are not added.
  std::int64_t nodes = 1;
  std::vector<Path> folders{path};
  while (!folders.empty()) {
    Path folder = std::move(folders.back());
    folders.pop_back();
    DIR* dir = ::opendir(folder.cStr());
    if (!dir) return {};
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      struct stat child {};
      // Entries that vanish or cannot be looked at are left out of both counts.
      if (::fstatat(::dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ++nodes;
      if (S_ISDIR(child.st_mode)) folders.push_back(folder / name);
      else size += child.st_size;
    }
    ::closedir(dir);
  }
  return {size, nodes};
}

}  // namespace dff
