#include "cli/support/path_display.h"

#include "cli/support/home_folder.h"

namespace tw::cli {
namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path == "/" ? std::string() : path;
}

// What follows `folder` in `path` ("" for the folder itself, "/rest" inside it), or
// nothing when `path` is not in it. "/a/bc" is not inside "/a/b".
bool insideFolder(std::string_view path, const std::string& folder, std::string_view& rest) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  rest = path.substr(folder.size());
  if (!rest.empty() && rest.front() != '/') return false;
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest == "/") rest = {};
  return true;
}

// A path a finder built from a relative --root, made absolute the way the root was.
std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return absolutePath(std::string(path));
}

}  // namespace

PathDisplay::PathDisplay(std::string root, std::string home)
    : _root(withoutTrailingSlashes(std::move(root))), _home(withoutTrailingSlashes(std::move(home))) {}

std::string PathDisplay::show(std::string_view given) const {
  const std::string path = absolute(given);
  std::string_view rest;
  if (insideFolder(path, _home, rest)) return "~" + std::string(rest);
  return argument(path);
}

std::string PathDisplay::argument(std::string_view given) const {
  const std::string path = absolute(given);
  std::string_view rest;
  if (insideFolder(path, _root, rest)) return rest.empty() ? "/" : std::string(rest);
  return std::string(path);
}

}  // namespace tw::cli
