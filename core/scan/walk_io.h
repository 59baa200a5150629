// The walker's only contact with the file system: names of a directory's children,
// whether one entry exists, and the size of a matched file or folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.h"

namespace tw {

// Names of the direct children; none when the directory cannot be listed.
std::optional<std::vector<std::string>> listDirectoryNames(const platform::URL& directory);
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // a link is not a directory
};
// The direct children with their kind; empty when the directory cannot be listed.
std::vector<DirectoryEntry> listDirectoryEntries(const platform::URL& directory);
// True when the entry exists as the file manager answers it: a symbolic link counts
// when its target exists, so a dangling link is not an entry.
bool entryExists(const std::string& path);
// The logical size of a file, the total of a folder, 0 when it cannot be read.
std::int64_t measuredSize(const platform::URL& url);

}  // namespace tw
