// Opening a folder as a bundle: its information dictionary (Contents/Info.plist, or
// Info.plist at the top of a flat mobile bundle), its identifier and its executable.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace tw {

struct BundleContents {
  std::string path;
  std::unordered_map<std::string, std::string> info;  // text values of the dictionary
  std::optional<std::string> identifier;              // CFBundleIdentifier
  std::optional<std::string> executablePath;          // present only when the file exists
};

// None when `path` is not a folder with a readable information dictionary.
std::optional<BundleContents> openBundle(const std::string& path);

// The display name of a path as a file browser shows it: the last component without
// an ".app" extension, percent-encoding removed. None when the path does not exist.
std::optional<std::string> displayName(const std::string& path);

}  // namespace tw
