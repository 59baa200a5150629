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

// The folders unit files are read from, highest precedence first.
std::vector<std::string> unitFolders(UnitScope scope);

// Units (.service and .timer, no templates) with an [Install] section that names
// a target, found in `folders`; the first folder holding a name wins. Links to
// /dev/null (masked units) are left out.
std::vector<SystemdUnit> installableUnits(UnitScope scope, const std::vector<std::string>& folders);

// Unit name → its enablement state, from `systemctl [--user] list-unit-files`;
// none when systemctl cannot answer (no manager, no user session bus).
std::optional<std::map<std::string, std::string>> unitFileStates(UnitScope scope);
// The parsing of that listing ("name state [preset]" lines).
std::map<std::string, std::string> unitFileStatesFromText(const std::string& listing);
// `systemctl [--user] is-enabled NAME`; none when it printed nothing.
std::optional<std::string> unitFileState(UnitScope scope, const std::string& name);
// States in which a unit starts by itself.
bool unitStateIsEnabled(const std::string& state);

// `systemctl --user enable|disable NAME` for the user's units; for system units
// `systemctl enable|disable NAME` run directly when we are root, else through pkexec.
bool setUnitEnabled(UnitScope scope, const std::string& name, bool enabled, std::string* error = nullptr);

// Unit names as systemd accepts them: letters, digits, ":-_.\@", a known suffix.
bool isValidUnitName(const std::string& name);

}  // namespace tw::platform
