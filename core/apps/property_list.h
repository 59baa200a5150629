// Reading the top level of a property list file (XML or binary): the text values of
// its dictionary, which is all that bundle and container metadata need here.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace tw {

// Keys whose value is text, with that text. None when the file cannot be read or is
// not a property list whose root is a dictionary. Only regular files up to 16 MB are
// read (opened non-blocking).
std::optional<std::unordered_map<std::string, std::string>> readPropertyListStrings(const std::string& path);

}  // namespace tw
