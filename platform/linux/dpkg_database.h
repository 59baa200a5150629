// The Debian package database as dpkg itself keeps it, read directly: the status file
// (one stanza per package: its state, size, relations and configuration files) and the
// file lists (info/PACKAGE.list, or PACKAGE:ARCH.list for packages installed for
// several architectures). Nothing is run; a missing or damaged database reads as empty.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/system_tree.h"

namespace tw::platform {

struct DebianPackage {
  std::string name;          // "gimp"
  std::string architecture;  // "amd64", "all"; empty when not given
  std::string version;
  std::string want;          // first word of Status: install, hold, deinstall, purge
  std::string state;         // last word of Status: installed, config-files, unpacked, ...
  bool essential = false;    // Essential: yes
  std::string priority;      // required, important, standard, optional
  bool multiArchSame = false;
  std::optional<std::int64_t> installedSize;  // bytes (the status gives KiB)
  std::string depends;       // relation texts as written
  std::string preDepends;
  std::string provides;
  std::vector<std::string> conffiles;  // system paths of its configuration files

  // Unpacked on the system in some form: every state but not-installed and config-files.
  bool isInstalled() const;
  // Removed with its configuration kept (removing that is a purge).
  bool hasOnlyConfigFiles() const { return state == "config-files"; }
};

// The names a relation field mentions, clause by clause: "a (>= 1) | b:any, c" gives
// {{a, b}, {c}}. Versions, architecture qualifiers and restrictions are dropped.
std::vector<std::vector<std::string>> relationClauses(std::string_view field);

class DpkgDatabase {
 public:
  DpkgDatabase() = default;
  // ROOT/var/lib/dpkg; empty when the status file is missing or unreadable.
  static std::shared_ptr<DpkgDatabase> read(const SystemTree& tree);
  // From the text of a status file; `infoFolder` (a host path, may be empty) holds the lists.
  static std::shared_ptr<DpkgDatabase> parse(std::string_view statusText, std::string infoFolder = {});

  const std::vector<DebianPackage>& packages() const { return _packages; }
  // The installed package of that name (the first architecture listed), or none.
  const DebianPackage* installed(std::string_view name) const;
  // True when an installed package has that name or provides it.
  bool isInstalledName(std::string_view name) const;

  // The installed packages that cannot stay without `package`: a clause of their
  // Depends or Pre-Depends names it (or what it provides) and no other installed
  // package satisfies that clause. Sorted, without duplicates.
  std::vector<std::string> dependents(const DebianPackage& package) const;

  // The installed package whose file list holds `systemPath` (files and folders alike),
  // or none. The lists are read once, on first use; only the lines of applications
  // folders are indexed until a path elsewhere is asked for, which the discovery of
  // applications never does.
  const DebianPackage* owner(std::string_view systemPath) const;
  // The system paths of the package's file list, in list order.
  std::vector<std::string> files(const DebianPackage& package) const;

 private:
  std::optional<std::string> listText(const DebianPackage& package) const;
  void readLists() const;
  // Adds the lines of every list (those containing `part` only, when given) to `index`.
  void index(std::unordered_map<std::string_view, std::size_t>& index, std::string_view part) const;

  std::vector<DebianPackage> _packages;
  std::unordered_map<std::string, std::size_t> _installedByName;
  std::unordered_map<std::string, std::vector<std::size_t>> _providers;  // virtual name -> installed packages
  std::string _infoFolder;

  mutable std::once_flag _listsRead, _applicationsIndexed, _allIndexed;
  mutable std::vector<std::pair<std::string, std::size_t>> _lists;  // list text, package; keys of the indexes
  mutable std::unordered_map<std::string_view, std::size_t> _applicationOwners;  // lines with "/applications/"
  mutable std::unordered_map<std::string_view, std::size_t> _owners;             // every line
};

}  // namespace tw::platform
