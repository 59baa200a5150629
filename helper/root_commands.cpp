/*
 * Loads the shell texts the helper may run as root from encrypted uninstall catalogues.
 * readRootCommands tries the paths in order and reads a file only after its open descriptor passes
 * the ownership, size and folder checks. It then decrypts the file and keeps each entry's script
 * text. The first file that reads and decrypts decides, even when it holds no scripts.
 */
#include "helper/root_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "core/helper/helper_protocol.h"
#include "core/removal/uninstall_scripts_manager.h"
#include "core/rules/aes_helper.h"
#include "helper/log.h"
#include "helper/trusted_path.h"

namespace tw::helper {
namespace {

// A catalogue is a few kilobytes; anything far larger is not one.
constexpr off_t kMaxCatalogueSize = 16 << 20;

std::optional<std::vector<std::uint8_t>> readTrusted(const std::string& path) {
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from hanging on
  // a FIFO, which the regular-file check then rejects.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0 ||
      st.st_size > kMaxCatalogueSize || !hasRootControlledParents(path, &why)) {
    close(fd);
    log("ignoring the catalogue {}: it must be a root-owned file nobody else can change{}", path,
        why.empty() ? "" : " (" + why + ")");
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data.insert(data.end(), buffer, buffer + n);
  close(fd);
  // A read error after some data discards it all rather than returning a partial catalogue.
  if (n < 0) return std::nullopt;
  return data;
}

}  // namespace

std::vector<std::string> rootCommandCatalogues() {
  return {HelperTool::recordedCataloguePath(), HelperTool::packagedCataloguePath()};
}

RootCommands readRootCommands(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto data = readTrusted(path);
    if (!data) continue;
    auto text = AESHelper::shared().decryptText(*data);
    if (!text) {
      log("ignoring the catalogue {}: it does not decrypt", path);
      continue;
    }
    RootCommands commands;
    for (const auto& [id, entry] : UninstallScriptsManager::fromXML(*text).uninstallScripts) {
      if (entry.scriptString) commands.insert(*entry.scriptString);
    }
    return commands;
  }
  return {};
}

}  // namespace tw::helper
