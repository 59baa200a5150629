// Packages: folders that the desktop shows and handles as single files
// (applications, bundles, libraries, documents saved as folders).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dff/path.h"

namespace dff {

// Whether a folder with this name is a package (by its extension, any case).
bool isPackageName(std::string_view name);

struct PackageMetadata {
  std::optional<std::int64_t> size;       // bytes of everything inside
  std::optional<std::int64_t> nodeCount;  // entries inside, the package included
};

// The package's size and node count as the file metadata gives them. There is no
// metadata index for single paths on this system, so they are measured by a walk
// (links not followed); both are absent when the package cannot be read.
PackageMetadata packageMetadata(const Path& path);

}  // namespace dff
