/*
 * Fills stamps from stat results, caches each file's type lookup, and sorts items by their exact
 * class.
 */
#include "dff/items.h"

#include <typeinfo>

#include "platform/folder_identity.h"
#include "platform/image/type_identifier.h"

namespace dff {

Stamp Stamp::of(const struct stat& info) {
  auto identity = tw::platform::FolderIdentity::of(info);
  // st_blocks counts 512-byte units: 8 blocks give 4096 allocated bytes.
  return {identity.device,   identity.inode, static_cast<std::int64_t>(info.st_size), identity.modified,
          identity.changed, static_cast<std::uint32_t>(info.st_nlink), static_cast<std::int64_t>(info.st_blocks) * 512};
}

const std::optional<std::string>& File::getType() {
  if (!_typeFetched) {
    _type = tw::platform::image::typeIdentifierOfFile(path.str());
    // Set even when no type came back, so the lookup runs only once.
    _typeFetched = true;
  }
  return _type;
}

int fileTypeId(const File& item) {
  // typeid of a reference gives the dynamic class; derived classes such as Package or Photo fall
  // through to 3.
  const std::type_info& type = typeid(item);
  if (type == typeid(File)) return 0;
  if (type == typeid(Directory)) return 1;
  if (type == typeid(Symlink)) return 2;
  return 3;
}

}  // namespace dff
