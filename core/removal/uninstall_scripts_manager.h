// The vendors' own uninstall steps, from the encrypted catalogue "scripts.txt":
// commands run at user level before an application's files are removed, and
// commands handed back to run as root. Entries are keyed by bundle identifier.
#pragma once

#include <expat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/case_insensitive_string.h"

namespace tw {

struct UninstallScript {
  std::optional<CaseInsensitiveString> id;
  bool useAdminPrivileges = false;  // recorded, not consulted
  std::optional<std::string> uninstallerScript;  // run at user level
  std::optional<std::string> scriptString;       // handed back to run as root
};

class UninstallScriptsManager {
 public:
  // The process-wide manager; loads the shipped catalogue on first use.
  static const UninstallScriptsManager& shared();
  // Loads and parses the shipped catalogue (empty when it is missing or does not decrypt).
  UninstallScriptsManager();
  // Parses a plaintext catalogue (tests, tools).
  static UninstallScriptsManager fromXML(std::string_view xml);

  std::map<CaseInsensitiveString, UninstallScript> uninstallScripts;

 private:
  struct FromText {};
  explicit UninstallScriptsManager(FromText) {}
  void parse(std::string_view xml);
  static void startElement(void* data, const XML_Char* name, const XML_Char** attributes);
  static void endElement(void* data, const XML_Char* name);
  static void characters(void* data, const XML_Char* text, int length);

  std::optional<UninstallScript> _uninstallScript;
  std::string _currentScriptString;
  bool _isUninstaller = false;
};

// Runs the user-level uninstallers of the chosen applications (map: bundle
// identifier → the paths of its bundles and files), then calls `complete` once,
// before returning, with true, every path of `appInfos` in the map's order, and the
// commands that must run as root. Blocks while the uninstallers run.
using AppInfos = std::map<CaseInsensitiveString, std::vector<std::string>>;
void uninstallApp(const AppInfos& appInfos,
                  const std::function<void(bool, std::vector<std::string>, std::vector<std::string>)>& complete);
// The same with another catalogue (tests, tools).
void uninstallApp(const UninstallScriptsManager& manager, const AppInfos& appInfos,
                  const std::function<void(bool, std::vector<std::string>, std::vector<std::string>)>& complete);

// Runs one command text with "/bin/sh" "-c", standard output and error on one pipe,
// read to its end. False when the output contains "uninstallFailed".
bool runShellScript(const std::string& script);

// True when the file at `path` carries the system-protection attribute "com.apple.rootless".
bool rootless(const std::string& path);

// The licence-removal script run for "com.microsoft.license.remove": inside the
// application's bundle, relative to the running program (Contents/MacOS/...).
std::string licenseRemovalScriptPath();

}  // namespace tw
