/*
 * Asks lgetxattr only for the value's size (null buffer); any failure, absence included, reads as
 * false.
 */
#include "platform/extended_attributes.h"

#include <sys/xattr.h>

namespace tw::platform {

bool hasExtendedAttribute(const std::string& path, const std::string& name) {
  const std::string linuxName = "user." + name;
  return ::lgetxattr(path.c_str(), linuxName.c_str(), nullptr, 0) >= 0;
}

}  // namespace tw::platform
