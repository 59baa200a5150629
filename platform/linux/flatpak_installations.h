// Flatpak installations read from their folders: the system one (/var/lib/flatpak), the
// further ones /etc/flatpak/installations.d configures, and the user's
// ($XDG_DATA_HOME/flatpak). An application or runtime is installed when a
// deployment of it is active (ID/ARCH/BRANCH/active leads to a deployed commit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/system_tree.h"

namespace tw::platform {

struct FlatpakInstallation {
  std::string path;  // host path of the installation folder
  bool user = false;
};

struct FlatpakDeployment {
  std::string id;      // "org.gimp.GIMP"
  std::string arch;    // "x86_64"
  std::string branch;  // "stable"
  std::string commit;
  std::string path;    // host path of the deployed commit's folder
  bool user = false;
  bool runtime = false;
  bool current = false;  // the branch "current" points at
  // "app/ID/ARCH/BRANCH" (or "runtime/..."), as flatpak names the installed ref.
  std::string ref() const;
};

// The installations of the system and of the user of `home` (its .local/share/flatpak,
// or $XDG_DATA_HOME/flatpak on the live system when `home` is the user's own), the
// user's last.
std::vector<FlatpakInstallation> flatpakInstallations(const SystemTree& tree, const std::string& home,
                                                      bool homeFromEnvironment);

// Every active deployment of the installation, applications and runtimes.
std::vector<FlatpakDeployment> flatpakDeployments(const SystemTree& tree, const FlatpakInstallation& installation);

// The ids of every application the installation holds a folder for, deployed or not.
std::vector<std::string> flatpakApplicationFolders(const FlatpakInstallation& installation);

// The installed size flatpak recorded for a deployment (its "deploy" record); none when
// the record is missing or not of the expected form.
std::optional<std::int64_t> flatpakInstalledSize(const std::string& deploymentPath);

}  // namespace tw::platform
