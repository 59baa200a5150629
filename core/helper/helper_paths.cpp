#include "core/helper/helper_protocol.h"
#include "platform/locations.h"

namespace tw::HelperTool {

std::string installedPath() { return platform::Locations::system(kInstalledPath); }

std::string socketPath() { return platform::Locations::system(std::string("/var/run/") + kLabel + ".socket"); }

std::string pidFilePath() { return platform::Locations::system(std::string("/var/run/") + kLabel + ".pid"); }

std::string authorizedClientsPath() {
  return platform::Locations::system(std::string("/var/db/") + kLabel + "/authorized-clients");
}

std::string logPath() { return platform::Locations::system(std::string("/var/log/") + kLabel + ".log"); }

}  // namespace tw::HelperTool
