// The applications of a Linux system and what installed them. An application is a
// desktop entry a person sees in the menus; entries that came with the same thing
// (one Debian package, one flatpak, one snap, one AppImage) are one application, named
// after its main entry. Its "bundle" is what its package manager installed: the
// package (its size as dpkg records it), the flatpak's deployments, the snap's kept
// revisions, the AppImage file. Everything is read from the managers' own records and
// folders; nothing walks the disk and nothing is run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/desktop_entries.h"
#include "platform/linux/dpkg_database.h"
#include "platform/linux/flatpak_installations.h"
#include "platform/linux/snap_packages.h"
#include "platform/linux/system_tree.h"

namespace tw::platform {

enum class PackageManager { dpkg, flatpak, snap, appImage, none };

// "dpkg", "flatpak", "snap", "appimage", "none".
std::string_view packageManagerName(PackageManager manager);

// One place the application's manager installed it.
struct BundleLocation {
  std::string path;                  // host path: the package's main desktop entry, a
                                     // flatpak deployment, a .snap file, an AppImage
  std::optional<std::int64_t> size;  // what the manager records; none: measure the path
  bool user = false;                 // a per-user installation (flatpak --user, a home file)
  std::string ref;                   // flatpak: "app/ID/ARCH/BRANCH"; snap: the revision
};

struct LinuxApplication {
  std::string id;           // flatpak id, snap name, else the main desktop entry's id
  std::string name;         // the main entry's Name
  PackageManager manager = PackageManager::none;
  std::string managerName;  // the package, flatpak id, snap name or AppImage file (system path)
  std::vector<DesktopEntry> entries;   // the main entry first
  std::vector<BundleLocation> bundles;
  // Every name its files may be filed under: entry ids, the package, flatpak id or
  // snap name, its programs' names and window classes. No generic launchers.
  std::vector<std::string> identities;
  std::vector<std::string> names;        // Name and X-AppImage-Name values
  std::vector<std::string> programNames; // the names of the programs its entries run
};

class LinuxSystem {
 public:
  // The system at Locations::root() for the home folder in use, read once and read
  // again only when one of its sources changed (a package database, an applications
  // folder, an installation folder).
  static std::shared_ptr<const LinuxSystem> current();
  // The system current() last read for the root and home folder in use, without
  // looking whether it changed since (none when there is none): the one the bundles of
  // the last discovery belong to.
  static std::shared_ptr<const LinuxSystem> lastRead();
  // Forgets the kept system (tests that change a tree below what is watched).
  static void forget();
  static std::shared_ptr<const LinuxSystem> read(const SystemTree& tree, const std::string& home,
                                                 bool homeFromEnvironment);

  const SystemTree& tree() const { return _tree; }
  const std::string& home() const { return _home; }
  bool homeFromEnvironment() const { return _homeFromEnvironment; }
  const std::vector<LinuxApplication>& applications() const { return _applications; }
  const DpkgDatabase& packages() const { return *_packages; }
  const std::vector<FlatpakInstallation>& flatpakInstallations() const { return _flatpakInstallations; }
  const std::vector<FlatpakDeployment>& flatpaks() const { return _flatpaks; }
  const std::vector<SnapRevision>& snaps() const { return _snaps; }

  // The application whose bundle lies at `hostPath`, with that bundle; none otherwise.
  std::optional<std::pair<const LinuxApplication*, const BundleLocation*>> bundleAt(const std::string& hostPath) const;
  // Every bundle location, application by application.
  std::vector<std::string> bundlePaths() const;

  // A flatpak is installed when an installation deploys it or holds a folder for it.
  bool isFlatpakInstalled(std::string_view id) const;
  bool isSnapInstalled(std::string_view name) const;

  // Every name something installed answers to, lower-cased: the applications'
  // identities and names, installed and provided package names, flatpak ids
  // (runtimes too), snap names and the programs in the program folders.
  const std::set<std::string>& installedNames() const;

 private:
  LinuxSystem(SystemTree tree, std::string home, bool homeFromEnvironment);
  void assemble();

  SystemTree _tree;
  std::string _home;
  bool _homeFromEnvironment = false;
  std::shared_ptr<DpkgDatabase> _packages;
  std::vector<FlatpakInstallation> _flatpakInstallations;
  std::vector<FlatpakDeployment> _flatpaks;
  std::vector<SnapRevision> _snaps;
  std::vector<LinuxApplication> _applications;
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> _bundleIndex;
  mutable std::once_flag _namesRead;
  mutable std::set<std::string> _installedNames;
};

// True for names too generic to tie a file to one application: launchers and
// interpreters (env, sh, python3, flatpak, ...) and very short names.
bool isGenericProgramName(std::string_view name);

}  // namespace tw::platform
