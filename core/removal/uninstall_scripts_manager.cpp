/*
 * Builds a catalogue of uninstall commands by parsing an XML document with expat. It then runs the
 * user-level uninstallers of chosen applications and collects the commands meant to run as root.
 * The static handlers reach the manager through the parser's user data and share two fields: the
 * entry of the open app element and the text gathered since the last script or uninstaller start.
 * An app element starts an entry, its script and uninstaller children fill it, and its end stores
 * it.
 */
#include "core/removal/uninstall_scripts_manager.h"

#include <cstring>

#include "core/foundation/resources.h"
#include "core/rules/aes_helper.h"
#include "platform/dispatch.h"
#include "platform/extended_attributes.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw {
namespace {

constexpr const char* kLicenseRemovalID = "com.microsoft.license.remove";

std::string_view trimmed(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

const char* attribute(const XML_Char** attributes, const char* name) {
  // Expat passes attributes as a null-terminated array of name and value pairs, hence the step of
  // two; the first match wins.
  for (int i = 0; attributes && attributes[i]; i += 2) {
    if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
  }
  return nullptr;
}

std::string lowercasedASCII(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const UninstallScriptsManager& UninstallScriptsManager::shared() {
  static const UninstallScriptsManager manager;  // created once, safely against concurrent first use
  return manager;
}

UninstallScriptsManager::UninstallScriptsManager() {
  auto data = resourceData("scripts", "txt");
  // A missing resource or a failed decryption leaves the catalogue empty rather than failing
  // construction.
  if (!data) return;
  auto plain = AESHelper::shared().decryptText(*data);
  if (!plain) return;
  parse(*plain);
}

UninstallScriptsManager UninstallScriptsManager::fromXML(std::string_view xml) {
  UninstallScriptsManager manager{FromText{}};
  manager.parse(xml);
  return manager;
}

void UninstallScriptsManager::parse(std::string_view xml) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) return;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &UninstallScriptsManager::startElement, &UninstallScriptsManager::endElement);
  XML_SetCharacterDataHandler(parser, &UninstallScriptsManager::characters);
  // A malformed document keeps the entries completed before the fault.
  XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  XML_ParserFree(parser);
  // The entry in progress and its text are dropped, so an app element left open by a truncated
  // document is never stored.
  _uninstallScript.reset();
  _currentScriptString.clear();
}

void UninstallScriptsManager::startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* self = static_cast<UninstallScriptsManager*>(data);
  if (std::strcmp(name, "app") == 0) {
    UninstallScript entry;
    if (const char* id = attribute(attributes, "id")) entry.id = CaseInsensitiveString(std::string(id));
    self->_uninstallScript = std::move(entry);
  } else if (std::strcmp(name, "script") == 0 || std::strcmp(name, "uninstaller") == 0) {
    if (self->_uninstallScript) {
      const char* admin = attribute(attributes, "useAdminPrivileges");
      // Only the exact value "true" sets the flag, and each script or uninstaller element
      // overwrites it, so the last one inside an app decides.
      self->_uninstallScript->useAdminPrivileges = admin && std::strcmp(admin, "true") == 0;
    }
    self->_currentScriptString.clear();
  }
}

void UninstallScriptsManager::characters(void* data, const XML_Char* text, int length) {
  // The parser hands text over in pieces (at line breaks, entities, buffer ends): they
  // are kept as they come and trimmed once, at the element's end, so the line breaks
  // inside a command stay.
  auto* self = static_cast<UninstallScriptsManager*>(data);
  self->_currentScriptString.append(text, static_cast<std::size_t>(length));
}

void UninstallScriptsManager::endElement(void* data, const XML_Char* name) {
  auto* self = static_cast<UninstallScriptsManager*>(data);
  bool isScript = std::strcmp(name, "script") == 0;
  bool isUninstaller = std::strcmp(name, "uninstaller") == 0;
  const std::string_view text = trimmed(self->_currentScriptString);
  // Text of other elements also accumulates, but only a script or uninstaller end inside an app
  // stores it. Empty text keeps an earlier value, and a later element of the same kind replaces
  // it.
  if ((isScript || isUninstaller) && !text.empty() && self->_uninstallScript) {
    (isScript ? self->_uninstallScript->scriptString : self->_uninstallScript->uninstallerScript) = std::string(text);
  } else if (std::strcmp(name, "app") == 0 && self->_uninstallScript) {
    // An app without an id is stored under the empty key; a repeated id replaces the earlier
    // entry.
    CaseInsensitiveString key = self->_uninstallScript->id.value_or(CaseInsensitiveString(std::string()));
    self->uninstallScripts.insert_or_assign(key, std::move(*self->_uninstallScript));
    self->_uninstallScript.reset();
  }
}

void uninstallApp(const AppInfos& appInfos,
                  const std::function<void(bool, std::vector<std::string>, std::vector<std::string>)>& complete) {
  uninstallApp(UninstallScriptsManager::shared(), appInfos, complete);
}

void uninstallApp(const UninstallScriptsManager& manager, const AppInfos& appInfos,
                  const std::function<void(bool, std::vector<std::string>, std::vector<std::string>)>& complete) {
  const auto& catalogue = manager.uninstallScripts;
  std::vector<const UninstallScript*> concerned;
  for (const auto& [id, paths] : appInfos) {
    auto entry = catalogue.find(id);
    if (entry != catalogue.end()) concerned.push_back(&entry->second);
  }
  std::vector<std::string> rootCommands;
  for (const auto* entry : concerned) {
    // Root-only entries come first in map order. For example, with A (root command only) and B
    // (uninstaller and root command), the result is A's command, then B's, added after B's
    // uninstaller ran.
    if (entry->scriptString && !entry->uninstallerScript) rootCommands.push_back(*entry->scriptString);
  }
  for (const auto* entry : concerned) {
    if (!entry->uninstallerScript) continue;
    // Each uninstaller is waited for before the next one starts.
    runShellScript(*entry->uninstallerScript);
    // Once per entry: its root command follows its user-level uninstaller.
    if (entry->scriptString) rootCommands.push_back(*entry->scriptString);
  }
  for (const auto& [id, paths] : appInfos) {
    // The identifier is compared lowercased, so its case does not matter, and the break launches
    // the script at most once.
    if (lowercasedASCII(id.origin()) != kLicenseRemovalID) continue;
    std::string script = licenseRemovalScriptPath();
    platform::DispatchQueue::global()->async([script] {
      platform::spawnDetached(platform::SystemPrograms::path("sh"), {script});
    });
    break;
  }
  std::vector<std::string> allPaths;
  for (const auto& [id, paths] : appInfos) allPaths.insert(allPaths.end(), paths.begin(), paths.end());
  complete(true, std::move(allPaths), std::move(rootCommands));
}

bool runShellScript(const std::string& script) {
  platform::ProcessOptions options;
  options.captureOutput = true;
  options.captureErrors = true;
  auto result = platform::runProcess(platform::SystemPrograms::path("sh"), {"-c", script}, options);
  // Only the marker in the combined output decides; the exit status is not read.
  return result.output.find("uninstallFailed") == std::string::npos;
}

bool rootless(const std::string& path) { return platform::hasExtendedAttribute(path, "com.apple.rootless"); }

std::string licenseRemovalScriptPath() {
  std::string exe = platform::currentExecutablePath();
  // The text up to the last slash is kept: /X.app/Contents/MacOS/tool gives
  // /X.app/Contents/MacOS/../Resources/ms_license_remove.sh.
  std::string dir = exe.substr(0, exe.rfind('/'));
  return dir + "/../Resources/ms_license_remove.sh";
}

}  // namespace tw
