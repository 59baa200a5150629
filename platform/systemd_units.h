// Service manager units that start at boot (system units) or at login (the user's
// units): unit files with an [Install] section in the manager's unit folders, their
// state as `systemctl is-enabled` names it ("enabled", "disabled", ...), and turning
// one on or off with `systemctl enable|disable`. Nothing here applies when the
// service manager is not running (containers, other init systems).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

enum class UnitScope { user, system };

struct SystemdUnit {
  std::string name;  // "ssh.service"
  std::string path;  // its unit file
  UnitScope scope = UnitScope::system;
  std::string description;  // Description=
};

// True when the system was booted with the service manager (/run/systemd/system exists).
bool systemdIsRunning();

// The XDG base folders the user's service manager builds its search path from.
struct XdgBaseFolders {
  std::string configHome;               // $XDG_CONFIG_HOME, or ~/.config
  std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS, or /etc/xdg
  std::string dataHome;                 // $XDG_DATA_HOME, or ~/.local/share
  std::vector<std::string> dataDirs;    // $XDG_DATA_DIRS, or /usr/local/share and /usr/share
  std::string runtimeDir;               // $XDG_RUNTIME_DIR; empty when unset
  // The folders of this process's environment and home folder.
  static XdgBaseFolders current();
};

// The folders unit files are read from, highest precedence first, as the service
// manager searches them (control and transient folders, generators' output, the
// administrator's, runtime and the packages' folders).
std::vector<std::string> unitFolders(UnitScope scope);
// The user manager's search path for the given base folders.
std::vector<std::string> userUnitFolders(const XdgBaseFolders& xdg);

// Units (.service and .timer, no templates) with an [Install] section that names
// a target, found in `folders`; the first folder holding a name wins. Links to
// /dev/null (masked units) are left out, and so are aliases: a link named otherwise
// than the unit it points to, when that unit is in the folders under its own name,
// is the same unit and is listed once, under that name.
std::vector<SystemdUnit> installableUnits(UnitScope scope, const std::vector<std::string>& folders);

// The file a linked unit stands for: when `name` is first found in `folders` as a link
// of the same name to a file outside every folder (made by `systemctl link`), that
// file as the link names it; otherwise none. Absolute link targets are read under
// `root`, the tree the folders belong to ("" for the live system).
std::optional<std::string> linkedUnitFile(const std::string& name, const std::vector<std::string>& folders,
                                          const std::string& root = "");

// Unit name → its enablement state, from `systemctl [--user] list-unit-files`;
// none when systemctl cannot answer (no manager, no user session bus).
std::optional<std::map<std::string, std::string>> unitFileStates(UnitScope scope);
// The parsing of that listing ("name state [preset]" lines).
std::map<std::string, std::string> unitFileStatesFromText(const std::string& listing);
// `systemctl [--user] is-enabled NAME`; none when it printed nothing.
std::optional<std::string> unitFileState(UnitScope scope, const std::string& name);
// States in which a unit starts by itself: "enabled" and "enabled-runtime". A
// "linked" unit is only made available through a link (is-enabled fails on it).
bool unitStateIsEnabled(const std::string& state);

// `systemctl --user enable|disable NAME` for the user's units; for system units
// `systemctl enable|disable NAME` run directly when we are root, else through pkexec.
// Disabling also removes a runtime enablement, and keeps a linked unit linked:
// systemctl's disable removes the unit's own link too, so it is made again.
bool setUnitEnabled(UnitScope scope, const std::string& name, bool enabled, std::string* error = nullptr);

namespace testing {
// System units are read and changed in the tree at `root`, as `systemctl --root`
// does; empty: the live system.
void setSystemUnitRoot(std::string root);
}  // namespace testing

// Unit names as systemd accepts them: letters, digits, ":-_.\@", a known suffix.
bool isValidUnitName(const std::string& name);

}  // namespace tw::platform
