/*
 * Lists a directory's children and measures entries through FileManager, and checks existence with
 * stat. Both listings ask FileManager::resources for each child's resource values and drop any
 * child whose name came back absent. They differ only on failure: listDirectoryNames returns none,
 * listDirectoryEntries an empty list.
 */
#include "core/scan/walk_io.h"

#include <sys/stat.h>

#include "core/foundation/file_info.h"
#include "core/foundation/file_manager.h"

namespace tw {

std::optional<std::vector<std::string>> listDirectoryNames(const platform::URL& directory) {
  auto children = FileManager::resources(directory, {URLResourceKey::name});
  if (!children) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(children->size());
  for (auto& child : *children) {
    if (child.resourceValues.name) names.push_back(std::move(*child.resourceValues.name));
  }
  return names;
}

std::vector<DirectoryEntry> listDirectoryEntries(const platform::URL& directory) {
  std::vector<DirectoryEntry> entries;
  auto children = FileManager::resources(directory, {URLResourceKey::name, URLResourceKey::isDirectory});
  if (!children) return entries;
  for (auto& child : *children) {
    if (!child.resourceValues.name) continue;
    // A child whose kind could not be read is kept and counted as not a directory.
    entries.push_back({std::move(*child.resourceValues.name), child.resourceValues.isDirectory.value_or(false)});
  }
  return entries;
}

bool entryExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;  // a link counts when what it points at exists
}

std::int64_t measuredSize(const platform::URL& url) { return FileManager::size(url); }

}  // namespace tw
