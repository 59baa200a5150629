#include "core/scan/walk_io.h"

#include <dirent.h>
#include <sys/stat.h>

#include "core/foundation/file_info.h"
#include "core/foundation/url_resource.h"

namespace tw {

std::optional<std::vector<std::string>> listDirectoryNames(const platform::URL& directory) {
  DIR* dir = ::opendir(directory.path().c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == ".DS_Store") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<DirectoryEntry> listDirectoryEntries(const platform::URL& directory) {
  std::vector<DirectoryEntry> entries;
  auto names = listDirectoryNames(directory);
  if (!names) return entries;
  for (auto& name : *names) {
    struct stat st{};
    const std::string path = directory.appendingPathComponent(name).path();
    const bool isDirectory = getFileInfo(path.c_str(), &st) == 0 && isFolder(st.st_mode);
    entries.push_back({std::move(name), isDirectory});
  }
  return entries;
}

bool entryExists(const std::string& path) {
  struct stat st{};
  return getFileInfo(path.c_str(), &st) == 0;
}

std::int64_t measuredSize(const platform::URL& url) {
  auto values = resourceValues(url, {URLResourceKey::fileSize, URLResourceKey::isDirectory});
  if (!values) return 0;
  if (values->fileSize) return *values->fileSize;
  if (values->isDirectory.value_or(false)) return GetDirectorySize(url.path().c_str(), nullptr, nullptr);
  return 0;
}

}  // namespace tw
