/*
 * Gathers possible leftovers of removed applications from five sources, in this order: sandbox
 * data under ~/.var/app and ~/snap, config-only dpkg packages, home folders named after packages
 * apt removed, and the user's desktop entries whose program cannot be found. Each source appends
 * to one list, which is then folded so each id appears once, case ignored. Whether something is
 * installed is asked only of the LinuxSystem passed in. Files are checked with lstat, so links
 * count as entries but are never followed.
 */
#include "platform/linux/linux_leftovers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/linux/apt_history.h"

namespace tw::platform {
namespace {

// Folds only ASCII A–Z, byte by byte, so the result never depends on the locale; all other bytes
// pass through unchanged.
std::string lowercased(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower;
}

struct Entry {
  std::string name;
  bool folder = false;
};

// The entries of a folder as they are (links are not followed: a link is not a folder).
std::vector<Entry> entries(const std::string& folder) {
  std::vector<Entry> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that disappears between readdir and lstat is skipped.
    if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
    found.push_back({name, S_ISDIR(st.st_mode)});
  }
  ::closedir(dir);
  // Sorting by name gives every source built on this a stable order; a folder that cannot be
  // opened gives an empty list.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return found;
}

// A dangling link counts as present, because the link itself is what gets checked.
bool existsAsIs(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Data of a sandboxed application kept per id (~/.var/app, ~/snap): a folder whose id
// is installed nowhere.
void dataFolders(const std::string& folder, LeftoverReason reason, const std::function<bool(const std::string&)>& installed,
                 std::vector<LinuxLeftover>& found) {
  for (const auto& entry : entries(folder)) {
    // Plain files and hidden folders are skipped; each remaining folder becomes one candidate
    // whose only path is the folder.
    if (!entry.folder || entry.name.front() == '.' || installed(entry.name)) continue;
    found.push_back({entry.name, reason, {{folder + "/" + entry.name, "container"}}});
  }
}

// The home folders where applications keep their own files, with the kind of each.
struct HomeFolder {
  std::string path;
  const char* kind;
  bool dotNames;  // entries here are ".name" (the home folder itself)
};

}  // namespace

std::string leftoverReasonText(LeftoverReason reason) {
  switch (reason) {
    case LeftoverReason::flatpakData: return "flatpak data of an application installed nowhere";
    case LeftoverReason::snapData: return "snap data of a snap that is not installed";
    case LeftoverReason::configFiles: return "configuration of a removed package (apt purge removes it)";
    case LeftoverReason::removedPackage: return "named after a package apt removed";
    case LeftoverReason::missingProgram: return "desktop entry whose program is gone";
  }
  return {};
}

std::vector<LinuxLeftover> linuxLeftoverCandidates(const LinuxSystem& system) {
  const SystemTree& tree = system.tree();
  const std::string& home = system.home();
  std::vector<LinuxLeftover> found;

  dataFolders(home + "/.var/app", LeftoverReason::flatpakData,
              [&](const std::string& id) { return system.isFlatpakInstalled(id); }, found);
  // Snap data is also kept when /snap/NAME is still there, even if snapd holds no revision file
  // for it.
  dataFolders(home + "/snap", LeftoverReason::snapData,
              [&](const std::string& name) { return system.isSnapInstalled(name) || existsAsIs(tree.hostPath("/snap/" + name)); },
              found);

  const DpkgDatabase& packages = system.packages();
  std::vector<std::string> configOnly;
  for (const auto& package : packages.packages()) {
    // Only packages that have nothing but config files and match no installed package. Their
    // conffiles that still exist become the paths; a package with none left is still listed.
    if (!package.hasOnlyConfigFiles() || packages.installed(package.name)) continue;
    LinuxLeftover leftover{package.name, LeftoverReason::configFiles, {}};
    for (const auto& conffile : package.conffiles) {
      const std::string path = tree.hostPath(conffile);
      if (existsAsIs(path)) leftover.paths.push_back({path, "preference"});
    }
    configOnly.push_back(package.name);
    found.push_back(std::move(leftover));
  }

  // Home folders named after removed packages, matched as the rules match names
  // (without regard to letter case).
  const std::string userData = home + "/.local/share";
  // With dotNames, ~/.foo is filed as foo; in the other folders the entry name is used as is. For
  // example, ~/.config/Foo and ~/.foo both go under the key foo, so a removed package foo collects
  // both paths.
  const HomeFolder homeFolders[] = {{home + "/.config", "preference", false},
                                    {userData, "support", false},
                                    {home + "/.local/state", "support", false},
                                    {home + "/.cache", "cache", false},
                                    {home, "support", true}};
  std::map<std::string, std::vector<LeftoverPath>> byName;
  for (const auto& folder : homeFolders) {
    for (const auto& entry : entries(folder.path)) {
      std::string_view name = entry.name;
      if (folder.dotNames) {
        // A bare "." or a non-hidden entry directly in the home folder is not application data.
        if (name.size() < 2 || name.front() != '.') continue;
        name.remove_prefix(1);
      }
      byName[lowercased(name)].push_back({folder.path + "/" + entry.name, folder.kind});
    }
  }
  for (const auto& name : removedPackages(tree)) {
    // Packages still installed, or already reported for their conffiles, are skipped so they are
    // not listed twice.
    if (packages.installed(name) || std::find(configOnly.begin(), configOnly.end(), name) != configOnly.end()) continue;
    auto paths = byName.find(lowercased(name));
    if (paths == byName.end()) continue;
    found.push_back({name, LeftoverReason::removedPackage, paths->second});
  }

  // The user's own entries that start a program that is no longer there.
  for (const auto& entry : readApplicationsFolder(tree, userData + "/applications", true)) {
    // Hidden entries, non-applications and entries without a program are not judged. A flatpak or
    // snap entry is checked with its manager; any other is looked up with findProgram for this
    // home.
    if (entry.type != "Application" || entry.hidden || entry.program.empty()) continue;
    bool present;
    if (!entry.flatpakID.empty()) {
      present = system.isFlatpakInstalled(entry.flatpakID);
    } else if (!entry.snapName.empty()) {
      present = system.isSnapInstalled(entry.snapName);
    } else {
      present = tree.findProgram(entry.program, home).has_value();
    }
    if (!present) found.push_back({entry.id, LeftoverReason::missingProgram, {{entry.path, "support"}}});
  }

  // One candidate per id (ids compare without regard to case), the first reason kept.
  std::vector<LinuxLeftover> merged;
  std::map<std::string, std::size_t> index;
  for (auto& leftover : found) {
    // The key is the lower-cased id. The first candidate with that key keeps its place and its
    // reason, and the sources were appended from most to least certain. For example, flatpak data
    // Org.App and a config-only package org.app become one flatpakData candidate holding both
    // paths.
    auto [at, inserted] = index.try_emplace(lowercased(leftover.id), merged.size());
    if (inserted) {
      merged.push_back(std::move(leftover));
      continue;
    }
    auto& paths = merged[at->second].paths;
    for (auto& path : leftover.paths) {
      // Paths are compared exactly, so a path found by two sources is kept once.
      if (std::none_of(paths.begin(), paths.end(), [&](const LeftoverPath& p) { return p.path == path.path; })) {
        paths.push_back(std::move(path));
      }
    }
  }
  return merged;
}

}  // namespace tw::platform
