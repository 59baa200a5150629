// The uninstall-script catalogue XML, as it comes out of decryption.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/removal/uninstall_scripts_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parsed result is read back field by field below, so every id origin and every script text
  // the parser produced is touched.
  auto manager = tw::UninstallScriptsManager::fromXML(std::string_view(reinterpret_cast<const char*>(data), size));
  std::size_t total = 0;
  // Summing the lengths reads each present optional string; the comparison in the return keeps the
  // sum in use.
  for (const auto& [id, script] : manager.uninstallScripts) {
    total += id.origin().size();
    if (script.uninstallerScript) total += script.uninstallerScript->size();
    if (script.scriptString) total += script.scriptString->size();
  }
  return total == static_cast<std::size_t>(-1);
}
