// What the Linux junk sources share: where a system and a home keep things, how a
// source lists a folder (through the scan's shared listings, so no folder is read
// twice), and what a source offers before the scan measures it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The folders one junk scan of a Linux system looks at, as host paths.
struct LinuxPlaces {
  std::string root;         // the system's "/" ("/" on the live system)
  std::string home;         // the user's home folder
  std::string cache;        // $XDG_CACHE_HOME, or home/.cache
  std::string config;       // $XDG_CONFIG_HOME, or home/.config
  std::string data;         // $XDG_DATA_HOME, or home/.local/share
  bool live = true;         // the running system (processes and locks can be asked)

  // A path of the system ("/var/log") as a host path.
  std::string system(std::string_view absolute) const;
  // The places of the library's current root and home (Locations).
  static LinuxPlaces current();
};

// One entry of a folder as a source sees it. A link is never a folder or a file here.
struct ListedEntry {
  enum class Kind { folder, file, link, other };
  std::string name;
  Kind kind = Kind::other;
};

// The entries of a folder opened without following a link in its place; none when it
// cannot be listed.
using ListFolder = std::function<std::optional<std::vector<ListedEntry>>(const std::string& folder)>;

// A lister that reads each folder itself (tools and tests without a scan).
ListFolder directListing();

// What a source offers: a path and, when removing that path is not how it goes, the
// outside command that removes it.
struct JunkCandidate {
  std::string path;                  // host path
  std::vector<std::string> command;  // program name and arguments; empty: the path itself is removed
  std::optional<std::int64_t> size;  // bytes the command frees, when the source knows; else the scan measures
  std::string group;                 // what it belongs to: a browser, a tool, a snap, a flatpak
  bool needsRoot = false;            // only root may run the command (a path's rights are checked apart)
  bool folder = false;               // the path is a folder (as listed)
};

}  // namespace tw::platform
