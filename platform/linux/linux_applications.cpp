/*
 * Groups the system's shown desktop entries into applications by what installed them: a dpkg
 * package, a flatpak deployment, a snap, an AppImage file, or the entry alone. LinuxSystem::read
 * loads the package database, every installation's flatpak deployments and the snap revisions, and
 * assemble then assigns each entry to a group keyed by manager and name. assemble also picks each
 * group's main entry, collects its identities and names, and indexes every bundle path. current()
 * reuses a process-wide kept system while the root, the home and the identities of the watched
 * source folders are unchanged; lastRead() skips that check, and forget() drops the kept system.
 * installedNames is built once, on its first call.
 */
#include "platform/linux/linux_applications.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/folder_identity.h"
#include "platform/locations.h"

namespace tw::platform {
namespace {

std::string lowercased(std::string_view text) {
  // Only ASCII letters are folded; any other byte stays as it is.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isAppImagePath(std::string_view program) {
  // An absolute path whose ending matches ".appimage" in any letter case.
  return !program.empty() && program.front() == '/' && endsWith(lowercased(program), ".appimage");
}

std::optional<std::int64_t> fileSize(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file gives that file's size.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

void addUnique(std::vector<std::string>& list, std::string_view value) {
  if (value.empty()) return;
  // Duplicates are found ignoring case and the first spelling is kept; for example, "GIMP" is not
  // added after "gimp".
  const std::string lower = lowercased(value);
  for (const auto& known : list) {
    if (lowercased(known) == lower) return;
  }
  list.emplace_back(value);
}

// The entry that names the application: the one named after its package, flatpak or
// snap, else the shortest id (ties by id).
std::size_t mainEntryIndex(const std::vector<DesktopEntry>& entries, const std::string& managerName) {
  const std::string wanted = lowercased(managerName);
  // For the managerName "gimp", the id "gimp" scores 0, "org.gimp.GIMP" scores 1 (its last dotted
  // part matches) and anything else scores 2.
  auto score = [&](const DesktopEntry& entry) {
    const std::string id = lowercased(entry.id);
    const std::size_t dot = id.rfind('.');
    if (id == wanted) return 0;
    if (dot != std::string::npos && id.substr(dot + 1) == wanted) return 1;
    return 2;
  };
  // assemble only calls this for groups that got at least one entry, so index 0 always exists.
  std::size_t best = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const int a = score(entries[i]), b = score(entries[best]);
    if (a != b ? a < b
               : (entries[i].id.size() != entries[best].id.size() ? entries[i].id.size() < entries[best].id.size()
                                                                   : entries[i].id < entries[best].id)) {
      best = i;
    }
  }
  return best;
}

// What tells whether the system's sources changed since they were read.
struct SourceStamp {
  std::string path;
  FolderIdentity identity;
  bool operator==(const SourceStamp&) const = default;
};

FolderIdentity identityOf(const std::string& path) {
  struct stat st {};
  // A path that cannot be lstat'ed gets the default identity, so a folder appearing or vanishing
  // changes its stamp.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return FolderIdentity::of(st);
}

std::vector<std::string> subfolderPaths(const std::string& folder) {
  std::vector<std::string> paths;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return paths;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    // The entry's type as the listing gives it, where the file system gives one.
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems leave d_type unset; lstat then decides, and a link to a folder is not
    // counted as a folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder) paths.push_back(path);
  }
  ::closedir(dir);
  // Sorted so that the stamps of an unchanged system come out in the same order and compare equal.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Watches each applications folder and its subfolders, the dpkg status and info, the snap folders,
// and each flatpak installation's app and runtime folders with the ID folders under them.
std::vector<SourceStamp> sourceStamps(const SystemTree& tree, const std::string& home, bool homeFromEnvironment) {
  std::vector<std::string> watched;
  for (const auto& folder : desktopDataFolders(tree, home, homeFromEnvironment)) {
    const std::string applications = folder.path + "/applications";
    watched.push_back(applications);
    for (auto& sub : subfolderPaths(applications)) watched.push_back(std::move(sub));
  }
  for (const char* path : {"/var/lib/dpkg/status", "/var/lib/dpkg/info", "/var/lib/snapd/snaps", "/snap"}) {
    watched.push_back(tree.hostPath(path));
  }
  for (const auto& installation : flatpakInstallations(tree, home, homeFromEnvironment)) {
    for (const char* kind : {"/app", "/runtime"}) {
      watched.push_back(installation.path + kind);
      for (auto& id : subfolderPaths(installation.path + kind)) watched.push_back(std::move(id));
    }
  }
  std::vector<SourceStamp> stamps;
  for (auto& path : watched) {
    FolderIdentity identity = identityOf(path);
    stamps.push_back({std::move(path), identity});
  }
  return stamps;
}

// The one kept system, with the root, the home and the environment flag it was read for, and the
// stamps of its sources.
struct KeptSystem {
  std::mutex mutex;
  std::string root, home;
  bool homeFromEnvironment = false;
  std::vector<SourceStamp> stamps;
  std::shared_ptr<const LinuxSystem> system;
};

KeptSystem& kept() {
  // A function-local static, built on first use.
  static KeptSystem state;
  return state;
}

}  // namespace

std::string_view packageManagerName(PackageManager manager) {
  switch (manager) {
    case PackageManager::dpkg: return "dpkg";
    case PackageManager::flatpak: return "flatpak";
    case PackageManager::snap: return "snap";
    case PackageManager::appImage: return "appimage";
    case PackageManager::none: return "none";
  }
  // Reached only for a value outside the enum's named cases.
  return "none";
}

bool isGenericProgramName(std::string_view name) {
  // Names of fewer than two characters never identify an application.
  if (name.size() < 2) return true;
  static const std::set<std::string, std::less<>> generic{
      "env",     "sh",       "bash",     "dash",   "zsh",    "fish",     "ksh",       "csh",     "python",
      "python2", "python3",  "perl",     "ruby",   "java",   "node",     "nodejs",    "electron", "wine",
      "mono",    "gjs",      "flatpak",  "snap",   "xdg-open", "sudo",   "pkexec",    "gksu",    "kdesu",
      "exo-open", "gio",     "gtk-launch", "kioclient", "kioclient5", "dbus-send", "true", "false", "exec",
      "run",     "app",      "application", "launcher", "start", "bin",  "lib",       "share",   "usr",
      "opt",     "home",     "local",    "config", "cache",  "data",     "desktop",   "default", "steam-runtime",
      "appimage", "qmlscene", "gnome-shell", "systemd", "dbus", "nohup", "nice",     "ionice",  "taskset",
      "firejail", "bwrap",   "x-terminal-emulator", "xterm-wrapper", "terminal"};
  if (generic.count(lowercased(name))) return true;
  // python3.11, perl5.36 and the like.
  for (std::string_view interpreter : {"python", "perl", "ruby", "java"}) {
    const std::string lower = lowercased(name);
    if (lower.rfind(interpreter, 0) == 0 &&
        std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(interpreter.size()), lower.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
      return true;
    }
  }
  return false;
}

LinuxSystem::LinuxSystem(SystemTree tree, std::string home, bool homeFromEnvironment)
    : _tree(std::move(tree)), _home(std::move(home)), _homeFromEnvironment(homeFromEnvironment) {}

std::shared_ptr<const LinuxSystem> LinuxSystem::read(const SystemTree& tree, const std::string& home,
                                                     bool homeFromEnvironment) {
  // Builds a fresh system on every call without touching the kept one; assemble must run last
  // because it reads the packages, flatpaks and snaps loaded above.
  std::shared_ptr<LinuxSystem> system(new LinuxSystem(tree, home, homeFromEnvironment));
  system->_packages = DpkgDatabase::read(tree);
  system->_flatpakInstallations = platform::flatpakInstallations(tree, home, homeFromEnvironment);
  for (const auto& installation : system->_flatpakInstallations) {
    auto deployments = flatpakDeployments(tree, installation);
    system->_flatpaks.insert(system->_flatpaks.end(), deployments.begin(), deployments.end());
  }
  system->_snaps = installedSnaps(tree);
  system->assemble();
  return system;
}

std::shared_ptr<const LinuxSystem> LinuxSystem::current() {
  const SystemTree tree = SystemTree::current();
  const std::string home = Locations::home();
  // The home counts as coming from the environment only on the live tree, and only when Locations
  // says it is the user's own.
  const bool fromEnvironment = tree.isLive() && Locations::homeIsUsersOwn();
  // The stamps are gathered before the lock is taken; the comparison and any reread happen under
  // it.
  auto stamps = sourceStamps(tree, home, fromEnvironment);
  auto& state = kept();
  std::lock_guard lock(state.mutex);
  if (state.system && state.root == tree.root() && state.home == home && state.homeFromEnvironment == fromEnvironment &&
      state.stamps == stamps) {
    return state.system;
  }
  // Reread under the lock, so concurrent callers wait for one read instead of each doing their
  // own.
  state.system = read(tree, home, fromEnvironment);
  state.root = tree.root();
  state.home = home;
  state.homeFromEnvironment = fromEnvironment;
  state.stamps = std::move(stamps);
  return state.system;
}

std::shared_ptr<const LinuxSystem> LinuxSystem::lastRead() {
  const std::string root = SystemTree::current().root();
  const std::string home = Locations::home();
  {
    auto& state = kept();
    std::lock_guard lock(state.mutex);
    // No stamp or environment-flag check here, so a stale system is returned as long as the root
    // and home match; the scope ends first because current() takes the same non-recursive mutex.
    if (state.system && state.root == root && state.home == home) return state.system;
  }
  return current();
}

void LinuxSystem::forget() {
  auto& state = kept();
  std::lock_guard lock(state.mutex);
  state.system.reset();
  // With the system gone, the next current() always rereads.
  state.stamps.clear();
}

void LinuxSystem::assemble() {
  const auto folders = desktopDataFolders(_tree, _home, _homeFromEnvironment);
  const std::string snapFolder = _tree.hostPath("/var/lib/snapd/desktop");

  std::map<std::string, std::size_t> groupIndex;  // "dpkg:gimp", "flatpak:org.gimp.GIMP", ...
  auto groupFor = [&](const std::string& key, PackageManager manager, const std::string& managerName) -> LinuxApplication& {
    // The group's index into _applications is stored; each returned reference is used before the
    // next groupFor call can grow the vector.
    auto [found, inserted] = groupIndex.try_emplace(key, _applications.size());
    if (inserted) {
      LinuxApplication application;
      application.manager = manager;
      application.managerName = managerName;
      _applications.push_back(std::move(application));
    }
    return _applications[found->second];
  };

  for (auto& entry : readDesktopEntries(_tree, folders)) {
    if (!isShownApplication(entry, _tree, _home)) continue;
    // An entry from a flatpak exports folder counts as a flatpak even without a flatpak ID.
    const bool flatpakExport = endsWith(entry.dataFolder, "/flatpak/exports/share");
    if (!entry.flatpakID.empty() || flatpakExport) {
      const std::string id = entry.flatpakID.empty() ? entry.id : entry.flatpakID;
      std::vector<const FlatpakDeployment*> deployed;
      for (const auto& deployment : _flatpaks) {
        // Only application deployments with that ID match, possibly one per installation, and each
        // becomes a bundle.
        if (!deployment.runtime && deployment.id == id) deployed.push_back(&deployment);
      }
      if (deployed.empty()) continue;  // an export left behind by a removed flatpak
      LinuxApplication& application = groupFor("flatpak:" + id, PackageManager::flatpak, id);
      // Bundles are added only for a group's first entry; later entries just join it.
      if (application.bundles.empty()) {
        for (const auto* deployment : deployed) {
          application.bundles.push_back(
              {deployment->path, flatpakInstalledSize(deployment->path), deployment->user, deployment->ref()});
        }
      }
      application.entries.push_back(std::move(entry));
    } else if (!entry.snapName.empty() || entry.dataFolder == snapFolder) {
      // Without a snap name, the text before the first '_' of the id names the snap; for example,
      // "firefox_firefox" gives "firefox".
      const std::string name = entry.snapName.empty() ? entry.id.substr(0, entry.id.find('_')) : entry.snapName;
      std::vector<const SnapRevision*> revisions;
      for (const auto& revision : _snaps) {
        if (revision.name == name) revisions.push_back(&revision);
      }
      if (revisions.empty()) continue;
      LinuxApplication& application = groupFor("snap:" + name, PackageManager::snap, name);
      if (application.bundles.empty()) {
        for (const auto* revision : revisions) {
          application.bundles.push_back({revision->file, revision->size, false, revision->revision});
        }
      }
      application.entries.push_back(std::move(entry));
    } else if (isAppImagePath(entry.program) && !_packages->owner(_tree.systemPath(entry.path))) {
      // An AppImage a package's own entry starts belongs to that package.
      auto file = _tree.findProgram(entry.program, _home);
      if (!file) continue;  // the AppImage is gone: the entry is a leftover, not an application
      // Grouped by the file's system path, so several entries that start the same AppImage form
      // one application.
      const std::string systemFile = _tree.systemPath(*file);
      LinuxApplication& application = groupFor("appimage:" + systemFile, PackageManager::appImage, systemFile);
      if (application.bundles.empty()) application.bundles.push_back({*file, fileSize(*file), true, {}});
      // A user's own entry is also a bundle of the application, with no known size.
      if (entry.userEntry) application.bundles.push_back({entry.path, std::nullopt, true, {}});
      application.entries.push_back(std::move(entry));
    } else {
      // The package that installed this entry, or the one whose entry a user's copy overrides.
      const DebianPackage* package = _packages->owner(_tree.systemPath(entry.path));
      std::string packagedPath = entry.path;
      // Shadowed paths are tried in order, and the first one a package owns names the bundle.
      for (std::size_t i = 0; !package && i < entry.shadowed.size(); ++i) {
        package = _packages->owner(_tree.systemPath(entry.shadowed[i]));
        if (package) packagedPath = entry.shadowed[i];
      }
      if (package) {
        LinuxApplication& application = groupFor("dpkg:" + package->name, PackageManager::dpkg, package->name);
        if (application.bundles.empty()) application.bundles.push_back({packagedPath, package->installedSize, false, {}});
        application.entries.push_back(std::move(entry));
      } else {
        // An entry no package owns forms a group of its own under its id; unlike the other groups,
        // every entry here adds its own bundle.
        LinuxApplication& application = groupFor("entry:" + entry.id, PackageManager::none, entry.id);
        application.bundles.push_back({entry.path, std::nullopt, entry.userEntry, {}});
        application.entries.push_back(std::move(entry));
      }
    }
  }

  for (std::size_t index = 0; index < _applications.size(); ++index) {
    LinuxApplication& application = _applications[index];
    auto& entries = application.entries;
    const auto main = entries.begin() + static_cast<std::ptrdiff_t>(mainEntryIndex(entries, application.managerName));
    // Moves the main entry to the front and keeps the others in their order.
    std::rotate(entries.begin(), main, main + 1);
    const DesktopEntry& first = entries.front();
    application.id = (application.manager == PackageManager::flatpak || application.manager == PackageManager::snap)
                         ? application.managerName
                         : first.id;
    application.name = first.name.empty() ? first.id : first.name;
    // An AppImage's managerName is a file path, so it is not taken as an identity.
    if (application.manager != PackageManager::appImage) addUnique(application.identities, application.managerName);
    for (const auto& entry : entries) {
      addUnique(application.identities, entry.id);
      if (!entry.flatpakID.empty()) addUnique(application.identities, entry.flatpakID);
      if (!entry.snapName.empty()) addUnique(application.identities, entry.snapName);
      if (!isGenericProgramName(entry.startupWMClass)) addUnique(application.identities, entry.startupWMClass);
      const std::string program(baseName(entry.program));
      if (!isGenericProgramName(program)) {
        addUnique(application.identities, program);
        addUnique(application.programNames, program);
      }
      addUnique(application.names, entry.name);
      addUnique(application.names, entry.appImageName);
    }
    // Also removes generic names that came in unfiltered, such as a manager name, an id or a snap
    // name.
    std::erase_if(application.identities, [](const std::string& identity) { return isGenericProgramName(identity); });
    // emplace keeps the first application for a bundle path that appears twice.
    for (std::size_t b = 0; b < application.bundles.size(); ++b) _bundleIndex.emplace(application.bundles[b].path, std::make_pair(index, b));
  }
}

std::optional<std::pair<const LinuxApplication*, const BundleLocation*>> LinuxSystem::bundleAt(
    const std::string& hostPath) const {
  // Only an exact host path matches; a path inside a bundle finds nothing.
  auto found = _bundleIndex.find(hostPath);
  if (found == _bundleIndex.end()) return std::nullopt;
  const LinuxApplication& application = _applications[found->second.first];
  return std::make_pair(&application, &application.bundles[found->second.second]);
}

std::vector<std::string> LinuxSystem::bundlePaths() const {
  std::vector<std::string> paths;
  for (const auto& application : _applications) {
    for (const auto& bundle : application.bundles) paths.push_back(bundle.path);
  }
  return paths;
}

bool LinuxSystem::isFlatpakInstalled(std::string_view id) const {
  // Any deployment with that ID counts, runtimes included.
  if (std::any_of(_flatpaks.begin(), _flatpaks.end(), [&](const FlatpakDeployment& d) { return d.id == id; })) return true;
  // A folder of its own in an installation, even without an active deployment (one
  // half installed or half removed): not gone for certain.
  return std::any_of(_flatpakInstallations.begin(), _flatpakInstallations.end(), [&](const FlatpakInstallation& i) {
    const auto ids = flatpakApplicationFolders(i);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  });
}

bool LinuxSystem::isSnapInstalled(std::string_view name) const {
  return std::any_of(_snaps.begin(), _snaps.end(), [&](const SnapRevision& s) { return s.name == name; });
}

const std::set<std::string>& LinuxSystem::installedNames() const {
  // call_once builds the set on the first call, also from several threads; the system is
  // immutable, so the set never needs rebuilding.
  std::call_once(_namesRead, [this] {
    auto add = [this](std::string_view name) {
      if (!name.empty()) _installedNames.insert(lowercased(name));
    };
    for (const auto& application : _applications) {
      for (const auto& identity : application.identities) add(identity);
      for (const auto& name : application.names) add(name);
    }
    for (const auto& package : _packages->packages()) {
      // Names of packages that are not installed are skipped; an installed package also adds every
      // name it provides.
      if (!package.isInstalled()) continue;
      add(package.name);
      for (const auto& clause : relationClauses(package.provides)) {
        for (const auto& name : clause) add(name);
      }
    }
    for (const auto& deployment : _flatpaks) add(deployment.id);
    for (const auto& installation : _flatpakInstallations) {
      for (const auto& id : flatpakApplicationFolders(installation)) add(id);
    }
    for (const auto& revision : _snaps) add(revision.name);
    for (const auto& folder : _tree.programFolders(_home)) {
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) continue;
      while (dirent* entry = ::readdir(dir)) {
        // Every name in the program folders counts unless it starts with '.'.
        if (entry->d_name[0] != '.') add(entry->d_name);
      }
      ::closedir(dir);
    }
  });
  return _installedNames;
}

}  // namespace tw::platform
