// Where things are. System locations written as absolute macOS paths
// ("/Applications", "/Library/Caches", "/private/var/log/") resolve under one
// file-system root, "/" by default, so tests and the CLI's --root can point the
// whole library at a prepared tree laid out like a macOS volume.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

class Locations {
 public:
  // The file-system root ("/" by default), without a trailing slash except for "/".
  static std::string root();
  static void setRoot(std::string_view root);
  // `absolute` ("/Library/Caches") under the root ("/tmp/vol/Library/Caches").
  static std::string system(std::string_view absolute);
  // True when the root is "/" (the live system).
  static bool isLiveRoot();

  // The user's home folder: $HOME unless set explicitly (tests, --home).
  static std::string home();
  static void setHome(std::optional<std::string> home);
  // True when the home folder in use is the user's own ($HOME, whether or not it was
  // set explicitly): then the user's XDG_*_HOME settings describe it.
  static bool homeIsUsersOwn();

  // The user's Trash "files" folder. On the live system the freedesktop home Trash
  // ($XDG_DATA_HOME/Trash/files); under a prepared root, home/.Trash as on macOS.
  static std::string trashFiles();
  // The per-user configuration folder: $XDG_CONFIG_HOME, or ~/.config when it is not
  // set or the home folder is not the user's own (tests, --home elsewhere).
  static std::string userConfig();
  // The per-user cache, data and state folders ($XDG_CACHE_HOME or ~/.cache,
  // $XDG_DATA_HOME or ~/.local/share, $XDG_STATE_HOME or ~/.local/state), the
  // variables read as for userConfig().
  static std::string userCache();
  static std::string userData();
  static std::string userStateHome();
  // Where the library's own state (index, registrations) lives for this user.
  static std::string userState();

  // Restores every default (used between tests).
  static void reset();

 private:
  static std::string xdgFolder(const char* variable, std::string_view fallback);
};

// System programs the library runs, looked up by name through one table. Tests may
// override an entry; the table is never read from a --root tree.
class SystemPrograms {
 public:
  // "mdfind", "launchctl", "id", "rm", "chflags", "sh", ... → an absolute path, or
  // the name itself when it is not known (then a launch of it simply fails).
  static std::string path(std::string_view name);
  static void setOverride(std::string_view name, std::string_view path);
  static void clearOverrides();
};

}  // namespace tw::platform
