// Test support: the uninstall catalogue a helper serving a prepared root reads, with
// the given texts as its root commands, recorded where installation records it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/helper/helper_protocol.h"
#include "core/rules/aes_helper.h"

namespace tw::test {

inline std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The encrypted catalogue whose entries' root commands are `commands`.
inline std::vector<std::uint8_t> rootCommandCatalogue(const std::vector<std::string>& commands) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scripts>\n";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    xml += "  <app id=\"com.example.Test" + std::to_string(i) + "\"><script useAdminPrivileges=\"true\">" +
           xmlEscaped(commands[i]) + "</script></app>\n";
  }
  xml += "</scripts>\n";
  return AESHelper::shared().encrypt(std::vector<std::uint8_t>(xml.begin(), xml.end())).value();
}

// Writes that catalogue to `path` (default: the recorded copy under the current root), mode 0644.
inline void recordRootCommands(const std::vector<std::string>& commands,
                               std::string path = HelperTool::recordedCataloguePath()) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto data = rootCommandCatalogue(commands);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  chmod(path.c_str(), 0644);
}

}  // namespace tw::test
