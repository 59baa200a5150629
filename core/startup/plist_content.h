// Reading a property list file into plain values: the whole tree, every type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw {

struct PlistObject;
using PlistArray = std::vector<PlistObject>;
using PlistDictionary = std::map<std::string, PlistObject>;
struct PlistDate {
  double secondsSinceReferenceDate = 0;  // since 2001-01-01 00:00:00 UTC
  friend bool operator==(const PlistDate&, const PlistDate&) = default;
};
using PlistData = std::vector<std::uint8_t>;

struct PlistObject {
  std::variant<std::string, bool, std::int64_t, double, PlistDate, PlistData, PlistArray, PlistDictionary> value;

  const std::string* string() const { return std::get_if<std::string>(&value); }
  const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&value); }
  const PlistArray* array() const { return std::get_if<PlistArray>(&value); }
  friend bool operator==(const PlistObject&, const PlistObject&) = default;
};

// The dictionary at the top of the property list (XML or binary) at `path`. None for
// an empty path, a missing or unreadable file, data that is not a property list, a
// top level that is not a dictionary, or a file over 16 MB.
std::optional<PlistDictionary> readPlistContent(const std::string& path);

// Writes `dictionary` as an XML property list to `path` atomically (a temporary file
// renamed over it). False when it cannot be written.
bool writePlistContent(const std::string& path, const PlistDictionary& dictionary);

}  // namespace tw
