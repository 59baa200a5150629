/*
 * Maps paths between a system and the machine reading it, where the system is either the live root
 * or a folder holding a tree. hostPath puts the tree root in front, systemPath takes it off, and
 * resolve follows links one component at a time so that absolute targets start again at the tree
 * root. findProgram builds on these. The layout at Locations::root() is detected once per root and
 * cached under a mutex, and a test override clears that cache.
 */
#include "platform/linux/system_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "platform/locations.h"

namespace tw::platform {
namespace {

// Shared by systemLayout and setSystemLayoutOverride; the mutex guards both the override and the
// per-root cache.
struct LayoutState {
  std::mutex mutex;
  std::optional<SystemLayout> override;
  std::map<std::string, SystemLayout> detected;
};

LayoutState& layoutState() {
  static LayoutState state;
  return state;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty components from repeated, leading or trailing slashes are dropped: "/a//b/" gives "a"
  // and "b".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "/" : path;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to an executable file passes; any one execute bit is enough.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

SystemLayout detectSystemLayout(const std::string& root) {
  const std::string base = root == "/" ? std::string() : stripTrailingSlashes(root);
  // macOS marks are tested first, so a tree holding both kinds is macOS; a tree holding neither
  // falls back to macOS too.
  for (const char* macFolder : {"/Applications", "/System/Library", "/Users"}) {
    if (exists(base + macFolder)) return SystemLayout::macOS;
  }
  for (const char* linuxMark : {"/usr/share/applications", "/var/lib/dpkg/status", "/var/lib/flatpak", "/var/lib/snapd",
                                "/etc/os-release"}) {
    if (exists(base + linuxMark)) return SystemLayout::linuxSystem;
  }
  return SystemLayout::macOS;
}

SystemLayout systemLayout() {
  const std::string root = Locations::root();
  auto& state = layoutState();
  std::lock_guard lock(state.mutex);
  if (state.override) return *state.override;
  // The live system is the one we run on.
  if (root == "/") return SystemLayout::linuxSystem;
  auto found = state.detected.find(root);
  // Each root is detected once; the answer is reused until setSystemLayoutOverride clears the
  // cache.
  if (found == state.detected.end()) found = state.detected.emplace(root, detectSystemLayout(root)).first;
  return found->second;
}

bool isLinuxSystem() { return systemLayout() == SystemLayout::linuxSystem; }

void setSystemLayoutOverride(std::optional<SystemLayout> layout) {
  auto& state = layoutState();
  std::lock_guard lock(state.mutex);
  state.override = layout;
  state.detected.clear();
}

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

SystemTree SystemTree::current() { return SystemTree(Locations::root()); }

SystemTree::SystemTree(std::string root) : _root(stripTrailingSlashes(std::move(root))) {}

std::string SystemTree::hostPath(std::string_view systemPath) const {
  std::string path(systemPath);
  // A relative system path is taken from the system's root, so "usr/bin" and "/usr/bin" give the
  // same host path.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (isLive()) return path;
  return path == "/" ? _root : _root + path;
}

bool SystemTree::contains(std::string_view hostPath) const {
  if (isLive()) return !hostPath.empty() && hostPath.front() == '/';
  // The character after the root must be a slash, so a tree at "/srv/t" does not contain
  // "/srv/tree".
  return hostPath == _root ||
         (hostPath.size() > _root.size() && hostPath.compare(0, _root.size(), _root) == 0 && hostPath[_root.size()] == '/');
}

std::string SystemTree::systemPath(std::string_view hostPath) const {
  if (isLive() || !contains(hostPath)) return std::string(hostPath);
  return hostPath.size() == _root.size() ? "/" : std::string(hostPath.substr(_root.size()));
}

std::optional<std::string> SystemTree::resolve(std::string_view hostPath) const {
  // Every path on the live system, and any path outside the tree, is left to realpath.
  if (isLive() || !contains(hostPath)) {
    char buffer[PATH_MAX];
    const std::string path(hostPath);
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
  }
  // Component by component below the root, links read inside the tree.
  std::deque<std::string> pending;
  const std::string inTree = systemPath(hostPath);
  for (auto part : components(inTree)) pending.emplace_back(part);
  std::vector<std::string> resolved;
  int links = 0;
  auto joined = [&] {
    std::string path = _root;
    for (const auto& part : resolved) path += "/" + part;
    return path;
  };
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // ".." at the tree's root stays at the root.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    const std::string candidate = joined();
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return std::nullopt;
    // Only a link needs more work; a component below a plain file then fails at the next lstat.
    if (!S_ISLNK(st.st_mode)) continue;
    // More than 40 links in one resolution are taken as a loop.
    if (++links > 40) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size() - 1);
    if (length <= 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    // The link is replaced by its target, pushed in front in its own order: with /t/bin ->
    // usr/bin, "bin/ls" becomes /t/usr/bin/ls.
    resolved.pop_back();
    if (target.front() == '/') resolved.clear();
    auto parts = components(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
  }
  return joined();
}

std::optional<std::string> SystemTree::linkTarget(const std::string& hostPath) const {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(hostPath.c_str(), target.data(), target.size() - 1);
  if (length <= 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  // An absolute target is mapped under the tree root; a relative one is joined to the link's
  // folder, unnormalized.
  if (target.front() == '/') return this->hostPath(target);
  const std::size_t slash = hostPath.rfind('/');
  return (slash == std::string::npos ? std::string(".") : hostPath.substr(0, slash)) + "/" + target;
}

std::vector<std::string> SystemTree::programFolders(const std::string& home) const {
  std::vector<std::string> folders;
  auto add = [&](const std::string& folder) {
    for (const auto& known : folders) {
      if (known == folder) return;
    }
    folders.push_back(folder);
  };
  // $PATH is read only on the live system, where it describes this machine. Its absolute entries
  // come first, and because add drops duplicates they keep that earlier place.
  if (isLive()) {
    if (const char* path = std::getenv("PATH")) {
      std::string_view text(path);
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) colon = text.size();
        std::string_view entry = text.substr(start, colon - start);
        if (!entry.empty() && entry.front() == '/') add(stripTrailingSlashes(std::string(entry)));
        start = colon + 1;
      }
    }
  }
  for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin",
                             "/usr/games", "/usr/local/games", "/snap/bin", "/var/lib/flatpak/exports/bin"}) {
    add(hostPath(folder));
  }
  add(home + "/.local/bin");
  add(home + "/.local/share/flatpak/exports/bin");
  return folders;
}

std::optional<std::string> SystemTree::findProgram(std::string_view name, const std::string& home) const {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') {
    auto resolved = resolveSystemPath(name);
    if (resolved && isExecutableFile(*resolved)) return resolved;
    return std::nullopt;
  }
  if (name.find('/') != std::string_view::npos) return std::nullopt;  // relative paths name nothing certain
  for (const auto& folder : programFolders(home)) {
    // Each candidate is resolved inside the tree, so a link with an absolute target is followed
    // within it.
    auto resolved = resolve(folder + "/" + std::string(name));
    if (resolved && isExecutableFile(*resolved)) return resolved;
  }
  return std::nullopt;
}

}  // namespace tw::platform
