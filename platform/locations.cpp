/*
 * Keeps the root, an explicit home and program overrides in one process-wide State behind one
 * mutex. Every location is derived from that state on each call, so a setRoot or setHome affects
 * the next query. Stored paths carry no trailing slash except "/", which lets system() and the XDG
 * helpers join with a single "/". XDG variables are read only when the home in use is the user's
 * own; otherwise fixed names under home() are used.
 */
#include "platform/locations.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace tw::platform {
namespace {

// An unset `home` means $HOME is read on every call; the transparent comparator lets
// programOverrides be searched with a string_view.
struct State {
  std::mutex mutex;
  std::string root = "/";
  std::optional<std::string> home;
  std::map<std::string, std::string, std::less<>> programOverrides;
};

// Built on first use, so callers from any translation unit find it initialised.
State& state() {
  static State s;
  return s;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string stripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string Locations::root() {
  std::lock_guard lock(state().mutex);
  return state().root;
}

void Locations::setRoot(std::string_view root) {
  std::lock_guard lock(state().mutex);
  // An empty root means "/"; "/tmp/vol/" is stored as "/tmp/vol".
  state().root = root.empty() ? "/" : stripTrailingSlashes(std::string(root));
}

bool Locations::isLiveRoot() { return root() == "/"; }

std::string Locations::system(std::string_view absolute) {
  std::string r = root();
  if (r == "/") return std::string(absolute);
  std::string p(absolute);
  // A path without a leading slash gets one: root "/tmp/vol" and "Library" give
  // "/tmp/vol/Library".
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return r + p;
}

std::string Locations::home() {
  {
    std::lock_guard lock(state().mutex);
    // Only the override is read under the lock; otherwise $HOME is used, or "/" when it is unset
    // or empty.
    if (state().home) return *state().home;
  }
  std::string h = env("HOME");
  if (h.empty()) h = "/";
  return stripTrailingSlashes(h);
}

void Locations::setHome(std::optional<std::string> home) {
  std::lock_guard lock(state().mutex);
  if (home) home = stripTrailingSlashes(*home);
  state().home = std::move(home);
}

bool Locations::homeIsUsersOwn() {
  std::optional<std::string> set;
  {
    std::lock_guard lock(state().mutex);
    set = state().home;
  }
  // With no explicit home, $HOME is in use, which is the user's own by definition.
  if (!set) return true;
  const std::string own = env("HOME");
  // An explicit home counts only when it equals $HOME after stripping: setHome("/home/ann/") with
  // HOME=/home/ann gives true; an unset HOME gives false.
  return !own.empty() && *set == stripTrailingSlashes(own);
}

std::string Locations::trashFiles() {
  // Under a prepared root XDG_DATA_HOME is not consulted at all.
  if (!isLiveRoot()) return home() + "/.Trash";
  std::string data = env("XDG_DATA_HOME");
  // A relative value is invalid by the base-directory specification and ignored.
  if (data.empty() || data.front() != '/') data = home() + "/.local/share";
  return stripTrailingSlashes(data) + "/Trash/files";
}

// An XDG base folder: the variable's absolute value when the home folder is the
// user's own, else (tests, --home elsewhere, a prepared volume) the usual place in it.
std::string Locations::xdgFolder(const char* variable, std::string_view fallback) {
  std::string folder = homeIsUsersOwn() ? env(variable) : std::string();
  // E.g. XDG_CACHE_HOME="cache" or a home other than $HOME gives home() + "/.cache".
  if (folder.empty() || folder.front() != '/') folder = home() + "/" + std::string(fallback);
  return stripTrailingSlashes(folder);
}

std::string Locations::userConfig() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string Locations::userCache() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

std::string Locations::userData() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string Locations::userStateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

std::string Locations::userState() {
  std::string s = env("XDG_STATE_HOME");
  if (s.empty()) s = home() + "/.local/state";
  // Appends "tidewell" to $XDG_STATE_HOME, or to home/.local/state when that variable is empty.
  return stripTrailingSlashes(s) + "/tidewell";
}

void Locations::reset() {
  std::lock_guard lock(state().mutex);
  // Program overrides are left in place; clearOverrides() removes them.
  state().root = "/";
  state().home.reset();
}

std::string SystemPrograms::path(std::string_view name) {
  {
    std::lock_guard lock(state().mutex);
    // An override wins over the fixed table.
    auto it = state().programOverrides.find(name);
    if (it != state().programOverrides.end()) return it->second;
  }
  // Fixed system locations; never looked up through PATH or the --root tree. Never
  // destroyed: a worker thread may still launch a program while the process exits.
  static const auto& table = *new std::map<std::string, std::string, std::less<>>{
      {"sh", "/bin/sh"},           {"rm", "/bin/rm"},
      {"id", "/usr/bin/id"},       {"chflags", "/usr/bin/chattr"},
      {"pkexec", "/usr/bin/pkexec"}, {"resolvectl", "/usr/bin/resolvectl"},
      {"nscd", "/usr/sbin/nscd"},  {"systemctl", "/bin/systemctl"},
      {"updatedb", "/usr/bin/updatedb"},
      {"launchctl", "/bin/launchctl"}, {"xdg-open", "/usr/bin/xdg-open"},
      {"apt-get", "/usr/bin/apt-get"}, {"flatpak", "/usr/bin/flatpak"}, {"snap", "/usr/bin/snap"},
      {"journalctl", "/usr/bin/journalctl"},
  };
  auto it = table.find(name);
  // An unknown name comes back unchanged.
  return it != table.end() ? it->second : std::string(name);
}

void SystemPrograms::setOverride(std::string_view name, std::string_view path) {
  std::lock_guard lock(state().mutex);
  // A later override for the same name replaces the earlier one.
  state().programOverrides[std::string(name)] = std::string(path);
}

void SystemPrograms::clearOverrides() {
  std::lock_guard lock(state().mutex);
  state().programOverrides.clear();
}

}  // namespace tw::platform
