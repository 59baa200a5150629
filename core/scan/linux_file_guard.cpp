/*
 * Guards Linux paths and names during a scan. isProtected refuses paths that touch the user's
 * document folders, hold a home structure folder, or belong to an installed package.
 * isInstalledName checks whether a file's base name, without a leading dot or one known suffix,
 * matches an installed name.
 */
#include "core/scan/linux_file_guard.h"

#include "core/foundation/case_insensitive_string.h"
#include "platform/linux/user_folders.h"

namespace tw {

LinuxFileGuard::LinuxFileGuard(std::shared_ptr<const platform::LinuxSystem> system)
    : _system(std::move(system)),
      _documents(platform::userDocumentFolders(_system->tree(), _system->home())),
      _structure(platform::homeStructureFolders(_system->home())) {}

bool LinuxFileGuard::isProtected(const std::string& path) const {
  if (platform::touchesFolders(path, _documents) || platform::holdsFolders(path, _structure)) return true;
  const auto& tree = _system->tree();
  // Package ownership is looked up only for paths the tree contains, using the tree's mapping to
  // the system path.
  return tree.contains(path) && _system->packages().owner(tree.systemPath(path)) != nullptr;
}

bool LinuxFileGuard::isInstalledName(std::string_view name) const {
  name = platform::baseName(name);
  // Dropping the dot lets ".foo" match "foo", while a name of just "." stays as it is.
  if (name.size() > 1 && name.front() == '.') name.remove_prefix(1);
  const auto& installed = _system->installedNames();
  if (installed.count(lowercased(std::string(name)))) return true;
  // Only the first matching suffix is tried, and its answer is final, so "a.conf.json" is checked
  // as "a.conf" only.
  for (std::string_view suffix : {".desktop", ".service", ".timer", ".socket", ".path", ".conf", ".json", ".xml"}) {
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return installed.count(lowercased(std::string(name.substr(0, name.size() - suffix.size())))) > 0;
    }
  }
  return false;
}

}  // namespace tw
