// Starting the helper at boot: a systemd service unit, written at installation on
// the live system and removed at uninstallation. The helper is a plain service
// started at boot (not socket-activated): it creates its socket itself and gives the
// recorded users access to it, which a socket created by systemd before the helper
// runs would not have.
#pragma once

#include <string>

namespace tw::helper {

struct ServiceManager {
  std::string unitFolder = "/etc/systemd/system";
  std::string systemctl;  // the systemctl program; empty: the system's
  int systemdRunning = -1;  // -1: look; 0 or 1: as told (tests)
  // Whether systemd runs this machine (then the unit is started through it).
  bool running() const;
  std::string unitPath() const;
};

// The unit that runs `installedTool` in serve mode.
std::string serviceUnitText(const std::string& installedTool);

// Writes the unit (root-owned, 0644), enables it and, when systemd runs, starts it.
// False with `error` set on failure.
bool registerService(const ServiceManager& manager, const std::string& installedTool, std::string* error);
// Stops and disables the service and removes the unit. True when nothing is left.
bool unregisterService(const ServiceManager& manager);
// Whether the unit file exists.
bool isServiceRegistered(const ServiceManager& manager);

}  // namespace tw::helper
