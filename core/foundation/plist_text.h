// The text of a property-list string node, read safely: libplist aborts the process
// when a string holding a NUL byte is read with plist_get_string_val, and outside
// files (binary lists in particular) can hold one.
#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>

namespace tw {

// The node's text; none when it is not a string or its text holds a NUL byte.
std::optional<std::string> plistText(plist_t node);

}  // namespace tw
