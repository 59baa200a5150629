// The helper tool's files and versions. A command-line tool carries its information
// property list inside the executable, in the section kInfoPlistSection.
#pragma once

#include <optional>
#include <string>

namespace tw::helpertool {

inline constexpr const char* kInfoPlistSection = "tw_info_plist";

// The raw property list embedded in the executable at `path`, or nothing.
std::optional<std::string> embeddedInfoPlist(const std::string& path);
// A string value of the embedded property list, or nothing (missing list, missing
// key, or a value that is not a string).
std::optional<std::string> embeddedInfoString(const std::string& path, const std::string& key);

// Compares two version texts with numeric ordering of digit runs ("1.0.10" is after
// "1.0.9"): negative, zero or positive.
int compareVersions(const std::string& a, const std::string& b);

// The tool this program ships. An explicitly set path wins; otherwise the first
// existing of: next to the running executable, the application bundle's
// "Contents/Library/LaunchServices", ../helper (build tree), ../lib/tidewell,
// ../libexec/tidewell, then the install's libexec folder (where a package puts it).
std::string shippedToolPath();
void setShippedToolPath(std::optional<std::string> path);

}  // namespace tw::helpertool
