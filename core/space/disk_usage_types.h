// The value types of the disk-usage tree: scan states, node kinds, errors and the
// capacity of the home volume.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace tw {

enum class DiskUsageState { started, stoped, ready };

enum class DiskUsageFileType { normal, special, symbolic };
// browsable: a folder that is walked; bundle: a package, not walked, sized by the
// index; ignored: not walked and without size.
enum class DiskUsageFolderType { browsable, bundle, ignored };

// file(DiskUsageFileType) or folder(DiskUsageFolderType).
using DiskUsageNodeType = std::variant<DiskUsageFileType, DiskUsageFolderType>;

inline bool isFolderType(const DiskUsageNodeType& type) { return std::holds_alternative<DiskUsageFolderType>(type); }
// "file", "special", "symlink", "folder", "bundle" or "ignored".
std::string_view nodeTypeName(const DiskUsageNodeType& type);

enum class DiskUsageError { pathNotFound, lstatError, readDirError, urlError, metadataQueryError, pathError, accessError };

struct SystemStorageUsageData {
  std::uint64_t availableSize = 0;
  std::uint64_t totalSize = 0;
  // When more is available than the volume holds, nothing counts as used.
  std::uint64_t usedSize() const { return totalSize > availableSize ? totalSize - availableSize : 0; }
};

}  // namespace tw
