// The data documents the library ships (rule document, script catalogue, vendor and
// group documents, public suffix list), found by name and type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The path of `name`.`type`. Code running from its build tree looks in the build's
// generated resources (the encrypted documents), then in the source tree's resources
// folder; installed code looks in the installed data folder (share/tidewell, also
// found relative to the library or program when the install was moved), then in a
// "resources" folder beside the running program. Each then tries the other's
// folders. None when it is in none of them.
std::optional<std::string> resourcePath(std::string_view name, std::string_view type);

// The bytes of that resource; none when it is missing or unreadable.
std::optional<std::vector<std::uint8_t>> resourceData(std::string_view name, std::string_view type);

}  // namespace tw
