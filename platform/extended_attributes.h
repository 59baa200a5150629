// Extended attributes. Names are the desktop's ("com.apple.rootless"); on Linux
// they live in the user namespace ("user.com.apple.rootless").
#pragma once

#include <string>

namespace tw::platform {

// True when the entry at `path` (links not followed) carries the attribute.
bool hasExtendedAttribute(const std::string& path, const std::string& name);

}  // namespace tw::platform
