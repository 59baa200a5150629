// Reading outside property lists safely. libplist aborts the process when a string
// or key holding a NUL byte is read with its own getters, and a binary list can hold
// one; these functions keep such data away from it.
#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The parsed list (XML or binary), to be freed with plist_free; null when `data` is
// not a property list, or is a binary one whose strings or keys hold a NUL byte.
plist_t parsePlist(std::string_view data);

// The node's text; none when it is not a string or its text holds a NUL byte.
std::optional<std::string> plistText(plist_t node);

}  // namespace tw
