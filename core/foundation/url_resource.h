// Resource values of a file URL: the facts a listing can hand out with each child.
// Values are read without following a symbolic link at the URL itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/file_operations.h"
#include "platform/url.h"

namespace tw {

enum class URLResourceKey {
  name,                       // the last path component
  fileSize,                   // logical size; regular files only
  fileAllocatedSize,          // blocks x 512; regular files only
  isDirectory,
  isRegularFile,
  isSymbolicLink,
  isHidden,                   // the name begins with a dot
  contentModificationDate,
  contentAccessDate,
  attributeModificationDate,
  creationDate,
  linkCount,
  fileResourceIdentifier,     // the inode number
  volumeIdentifier,           // the device number
};

// The values that were asked for (plus the name); a key not asked for, or not
// applicable to the item, is empty.
struct URLResourceValues {
  std::optional<std::string> name;
  std::optional<std::int64_t> fileSize;
  std::optional<std::int64_t> fileAllocatedSize;
  std::optional<bool> isDirectory;
  std::optional<bool> isRegularFile;
  std::optional<bool> isSymbolicLink;
  std::optional<bool> isHidden;
  std::optional<Date> contentModificationDate;
  std::optional<Date> contentAccessDate;
  std::optional<Date> attributeModificationDate;
  std::optional<Date> creationDate;
  std::optional<std::uint64_t> linkCount;
  std::optional<std::uint64_t> fileResourceIdentifier;
  std::optional<std::uint64_t> volumeIdentifier;
};

struct URLResource {
  platform::URL url;
  URLResourceValues resourceValues;
};

// Reads the values of `keys` for `url`; nothing when the item cannot be examined.
// Asking only for the name does not touch the file system.
std::optional<URLResourceValues> resourceValues(const platform::URL& url, const std::vector<URLResourceKey>& keys);

}  // namespace tw
