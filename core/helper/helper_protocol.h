// The two interfaces between the library and its privileged helper tool: the calls
// the helper serves, and the callbacks it makes while a deletion runs. Replies come
// through the reply closures, on the connection's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tw {

class TWHelperProtocol {
 public:
  virtual ~TWHelperProtocol() = default;
  // Liveness check: `reply` is called when the helper is alive.
  virtual void test(std::function<void()> reply) = 0;
  // Removes `paths` as root, then launches each script with "/bin/sh" "-c"; progress
  // comes through TWHelperDelegate.
  virtual void deleteAtPaths(std::vector<std::string> paths, std::vector<std::string> scripts) = 0;
  virtual void pauseDeleting() = 0;
  virtual void resumeDeleting() = 0;
  virtual void stopDeleting() = 0;
  // The allocated size of everything under `path`, as the foundation's folder walk counts it.
  virtual void getDirectorySizeAt(std::string path, std::function<void(std::int64_t)> reply) = 0;
  virtual void stopGettingSize() = 0;
  virtual void shredFile(std::string path, std::function<void(bool)> reply) = 0;
  // The shredder switch for the next deletion.
  virtual void changeMode(bool shredder) = 0;
  virtual void reindexSpotlight(std::function<void(bool)> reply) = 0;
  virtual void clearDNSCache(std::function<void(bool)> reply) = 0;
};

class TWHelperDelegate {
 public:
  virtual ~TWHelperDelegate() = default;
  virtual void helperDeletedAt(const std::string& path, bool success) = 0;
  virtual void helperLaunchedScript() = 0;
  virtual void helperDeletingAt(const std::string& path) = 0;
  virtual void helperDeletionCompleted() = 0;
};

// Names and places, all derived from the one helper label. On Linux (the live
// system, or a prepared root without a "Library" folder) the helper lives where Linux
// keeps such things; a prepared root laid out like a macOS volume keeps the macOS
// places (kInstalledPath, /var/run, /var/db).
namespace HelperTool {
inline constexpr const char* kLabel = "com.norvane.Tidewell.PrivilegedHelperTool";
inline constexpr const char* kInstalledPath = "/Library/PrivilegedHelperTools/com.norvane.Tidewell.PrivilegedHelperTool";
inline constexpr const char* kShippedRelativePath = "Contents/Library/LaunchServices/com.norvane.Tidewell.PrivilegedHelperTool";
inline constexpr const char* kVersionKey = "CFBundleVersion";

// Whether the current root is laid out like a macOS volume (it has a "Library" folder).
bool usesMacLayout();
// The installed tool under the file-system root: the install prefix's libexec on Linux.
std::string installedPath();
// The helper's listening socket, in the root's run folder.
std::string socketPath();
// The process id file of a running helper.
std::string pidFilePath();
// The user ids the helper serves besides root, recorded at installation.
std::string authorizedClientsPath();
// The client programs those users may connect with, recorded at installation.
std::string authorizedProgramsPath();
// Where a helper started without a service manager writes its log (under systemd it
// logs to the journal).
std::string logPath();
// The uninstall catalogue recorded at installation: a copy of the one shipped with the
// tool that was installed. The helper runs only root commands of its catalogue.
std::string recordedCataloguePath();
// The uninstall catalogue a package installed in the data folder, read when no copy
// was recorded (a helper the package's service starts was never installed by hand).
std::string packagedCataloguePath();
}  // namespace HelperTool

}  // namespace tw
