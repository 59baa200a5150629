/*
 * Fills in only the resource values a caller asks for. The name comes from the URL alone, and
 * every other value comes from a single getFileInfo call on the path. A value that does not apply
 * to the item, such as a folder's size, stays empty.
 */
#include "core/foundation/url_resource.h"

#include <algorithm>

#include "core/foundation/file_info.h"

namespace tw {
namespace {

bool contains(const std::vector<URLResourceKey>& keys, URLResourceKey key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Only whole seconds are kept; tv_nsec is dropped.
Date toDate(const struct timespec& ts) { return Date(std::chrono::seconds(ts.tv_sec)); }

}  // namespace

std::optional<URLResourceValues> resourceValues(const platform::URL& url, const std::vector<URLResourceKey>& keys) {
  URLResourceValues values;
  if (contains(keys, URLResourceKey::name)) values.name = url.lastPathComponent();
  // When only the name is asked for, the file system is never touched, so this succeeds even for a
  // path that does not exist.
  bool needsStat = std::any_of(keys.begin(), keys.end(), [](URLResourceKey k) { return k != URLResourceKey::name; });
  if (!needsStat) return values;

  std::string path = url.path();
  struct stat st {};
  // If the item cannot be examined, the whole result is empty, even when the name was asked for as
  // well.
  if (getFileInfo(path.c_str(), &st) != 0) return std::nullopt;
  bool regular = S_ISREG(st.st_mode);
  for (URLResourceKey key : keys) {
    switch (key) {
      // The name was already set before the stat.
      case URLResourceKey::name: break;
      case URLResourceKey::fileSize:
        if (regular) values.fileSize = static_cast<std::int64_t>(st.st_size);
        break;
      case URLResourceKey::fileAllocatedSize:
        // st_blocks counts 512-byte units, so 8 blocks give 4096 bytes.
        if (regular) values.fileAllocatedSize = static_cast<std::int64_t>(st.st_blocks) * 512;
        break;
      case URLResourceKey::isDirectory: values.isDirectory = isFolder(st.st_mode); break;
      case URLResourceKey::isRegularFile: values.isRegularFile = regular; break;
      case URLResourceKey::isSymbolicLink: values.isSymbolicLink = isSymbolicLink(st.st_mode); break;
      case URLResourceKey::isHidden: {
        std::string name = url.lastPathComponent();
        // An empty last component counts as not hidden.
        values.isHidden = !name.empty() && name.front() == '.';
        break;
      }
      case URLResourceKey::contentModificationDate: values.contentModificationDate = toDate(st.st_mtim); break;
      case URLResourceKey::contentAccessDate: values.contentAccessDate = toDate(st.st_atim); break;
      case URLResourceKey::attributeModificationDate: values.attributeModificationDate = toDate(st.st_ctim); break;
      case URLResourceKey::creationDate:
        // The creation date needs a separate lookup and stays empty when that lookup yields
        // nothing.
        if (auto seconds = birthTimeSeconds(path)) values.creationDate = Date(std::chrono::seconds(*seconds));
        break;
      case URLResourceKey::linkCount: values.linkCount = static_cast<std::uint64_t>(st.st_nlink); break;
      case URLResourceKey::fileResourceIdentifier: values.fileResourceIdentifier = st.st_ino; break;
      case URLResourceKey::volumeIdentifier: values.volumeIdentifier = st.st_dev; break;
    }
  }
  return values;
}

}  // namespace tw
