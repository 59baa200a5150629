#include "core/foundation/resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

// The build writes the folder of its generated resources into this header.
#include "tw_source_dir.h"
#if __has_include("tw_resource_dirs.h")
#include "tw_resource_dirs.h"
#endif

namespace tw {
namespace {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string programFolder() {
  std::string buffer(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  buffer.resize(static_cast<std::size_t>(length));
  std::size_t slash = buffer.rfind('/');
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

std::vector<std::string> searchFolders() {
  std::vector<std::string> folders;
#ifdef TW_GENERATED_RESOURCES_DIR
  folders.emplace_back(TW_GENERATED_RESOURCES_DIR);
#endif
#ifdef TW_SOURCE_DIR
  folders.emplace_back(std::string(TW_SOURCE_DIR) + "/resources");
#endif
  if (std::string program = programFolder(); !program.empty()) folders.push_back(program + "/resources");
  return folders;
}

}  // namespace

std::optional<std::string> resourcePath(std::string_view name, std::string_view type) {
  if (name.empty() || name.find('/') != std::string_view::npos || type.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string fileName(name);
  if (!type.empty()) fileName += "." + std::string(type);
  static const std::vector<std::string> folders = searchFolders();
  for (const auto& folder : folders) {
    std::string path = folder + "/" + fileName;
    if (isRegularFile(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> resourceData(std::string_view name, std::string_view type) {
  auto path = resourcePath(name, type);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace tw
