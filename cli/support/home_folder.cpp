#include "cli/support/home_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/locations.h"

namespace tw::cli {

namespace {

// The user folders of a prepared volume: ROOT/Users/* (ROOT/home/* in a Linux tree,
// which has no Users folder) that are folders, not hidden, not "Shared".
std::vector<std::string> userFolders(const std::string& root) {
  std::vector<std::string> found;
  std::string users = root + "/Users";
  struct stat folder {};
  if (::lstat(users.c_str(), &folder) != 0) users = root + "/home";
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

std::string resolveAllLinks(const std::string& path) {
  if (path.empty()) return path;
  char resolved[PATH_MAX];
  if (::realpath(absolutePath(path).c_str(), resolved)) return resolved;
  return absolutePath(path);
}

std::string resolveFolderLinks(const std::string& given) {
  if (given.empty()) return given;
  std::error_code error;
  std::string path = given.front() == '/' ? given : std::filesystem::current_path(error).string() + "/" + given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  const auto slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return resolveAllLinks(path);
  // The folder as the kernel resolves it (".." after a link leads to the link
  // target's parent), not as text.
  char resolved[PATH_MAX];
  if (!::realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), resolved)) return absolutePath(given);
  const std::string folder = resolved;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string resolveHomeFolder(const CommonOptions& options) {
  if (!options.home.empty()) return absolutePath(options.home);
  if (!options.root.empty()) {
    std::string root = absolutePath(options.root);
    auto users = userFolders(root);
    return users.size() == 1 ? users.front() : root;
  }
  // Links on the way resolved, so the paths found under it name none.
  return resolveAllLinks(platform::Locations::home());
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
