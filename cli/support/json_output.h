// JSON for scripts: one indentation, one item shape, and file names carried losslessly.
//
// Every listed file or folder is an object {"path", "size", "type"} ("type" is "file",
// "folder", "package", "link", "application", "photo" or "other"), with more keys where a
// command has more to say. A name that is not valid UTF-8 cannot be a JSON string as it
// is: "path" then shows it readably (each invalid byte as U+FFFD) and "path_bytes" holds
// the exact name, the path's bytes in standard base64 (RFC 4648, with padding).
// "path_bytes" is present exactly when the two differ.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw::cli {

using Json = nlohmann::ordered_json;  // keys stay in the order they are written

// Standard base64 with padding, and back (none when `text` is not base64).
std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

// Sets `key` (readable) and, when the name is not valid UTF-8, `key`_bytes (exact).
void setPathFields(Json& object, std::string_view path, const std::string& key = "path");
// The exact path an object written by setPathFields() names.
std::optional<std::string> pathFromJSON(const Json& object, const std::string& key = "path");

// {"path", ["path_bytes"], "size", "type"}; size is left out when not measured.
Json itemJSON(std::string_view path, std::optional<std::int64_t> size, std::string_view type);

// The type of the item at `path` as it is on disk now (links not followed): "file",
// "folder", "package" (a folder the desktop treats as one file), "link" or "other";
// "file" when it cannot be examined.
std::string itemTypeOf(const std::string& path);
// The same for an item whose lstat mode is known.
std::string itemTypeOf(const std::string& path, mode_t mode);

// Indented by two spaces; text that is still not UTF-8 (an identifier, a message) is
// shown with U+FFFD rather than failing.
std::string dumpJSON(const Json& value);
// dumpJSON() and a line break, through the checked output.
bool printJSON(const Json& value);

}  // namespace tw::cli
