/*
 * Derives each helper location from the one label. Every call decides afresh, through
 * usesMacLayout, between Linux places (/run, /var/lib, the install libexec) and macOS places
 * (/var/run, /var/db, kInstalledPath), and resolves the result through Locations::system.
 */
#include <sys/stat.h>

#include "core/helper/helper_protocol.h"
#include "platform/locations.h"
#include "tw_install_dirs.h"

namespace tw::HelperTool {
namespace {

std::string label() { return kLabel; }

std::string recordFolder() {
  // The client records, program records and uninstall catalogue all sit in this one folder, so
  // changing it moves all three.
  return platform::Locations::system(usesMacLayout() ? "/var/db/" + label() : "/var/lib/" + label());
}

}  // namespace

bool usesMacLayout() {
  // A live root always takes the Linux layout, whatever folders it has.
  if (platform::Locations::isLiveRoot()) return false;
  struct stat st {};
  return stat(platform::Locations::system("/Library").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string installedPath() {
  if (usesMacLayout()) return platform::Locations::system(kInstalledPath);
  return platform::Locations::system(std::string(TW_INSTALL_LIBEXECDIR) + "/tidewell/" + label());
}

std::string socketPath() {
  return platform::Locations::system((usesMacLayout() ? "/var/run/" : "/run/") + label() + ".socket");
}

std::string pidFilePath() {
  return platform::Locations::system((usesMacLayout() ? "/var/run/" : "/run/") + label() + ".pid");
}

std::string authorizedClientsPath() { return recordFolder() + "/authorized-clients"; }

std::string authorizedProgramsPath() { return recordFolder() + "/authorized-programs"; }

std::string logPath() { return platform::Locations::system("/var/log/" + label() + ".log"); }

std::string recordedCataloguePath() { return recordFolder() + "/uninstall-catalogue.txt"; }

std::string packagedCataloguePath() { return platform::Locations::system(std::string(TW_INSTALL_DATADIR) + "/scripts.txt"); }

}  // namespace tw::HelperTool
