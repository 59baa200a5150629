#include "cli/support/home_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/locations.h"

namespace tw::cli {

namespace {

// The user folders of a prepared volume: ROOT/Users/* that are folders, not hidden,
// not "Shared".
std::vector<std::string> userFolders(const std::string& root) {
  std::vector<std::string> found;
  std::string users = root + "/Users";
  DIR* dir = ::opendir(users.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name == "Shared") continue;
    std::string path = users + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(path);
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string absolutePath(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string resolveHomeFolder(const CommonOptions& options) {
  if (!options.home.empty()) return absolutePath(options.home);
  if (!options.root.empty()) {
    std::string root = absolutePath(options.root);
    auto users = userFolders(root);
    return users.size() == 1 ? users.front() : root;
  }
  return absolutePath(platform::Locations::home());
}

PathDisplay pathDisplayFor(const CommonOptions& options) {
  return PathDisplay(options.root.empty() ? std::string() : absolutePath(options.root),
                     absolutePath(platform::Locations::home()));
}

bool applyCommonOptionsAndHome(const CommonOptions& options) {
  if (!applyCommonOptions(options)) return false;
  platform::Locations::setHome(resolveHomeFolder(options));
  return true;
}

}  // namespace tw::cli
