#include "core/removal/trash_item_removal.h"

#include <unistd.h>

#include <cerrno>

#include "platform/no_follow_path.h"
#include "platform/trash_folders.h"

namespace tw::removal {

std::optional<RemovalResult> removeTrashItem(const std::string& path, const RemovalOptions& options, int* error) {
  auto holding = platform::trashHolding(path);
  if (!holding) return std::nullopt;
  auto fail = [&](int err) {
    if (error) *error = err;
    return RemovalResult::failed;
  };
  auto trash = platform::OpenTrash::open(holding->first);
  if (!trash) return errno == ENOENT ? RemovalResult::done : fail(errno);
  std::string rest = holding->second;
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) {
    // An item of the Trash: its record goes with it. The item is what was asked for: a
    // record that cannot go (a name too long to have one) does not undo its removal.
    RemovalResult result = removeAt(trash->filesFd(), rest, path, options, error);
    if (result == RemovalResult::done) trash->removeRecord(rest);
    return result;
  }
  // Something inside an item: the item itself, and its record, stay.
  const int parent = platform::openFolderNoFollow(trash->filesFd(), std::string_view(rest).substr(0, slash));
  if (parent < 0) return errno == ENOENT ? RemovalResult::done : fail(errno);
  RemovalResult result = removeAt(parent, rest.substr(slash + 1), path, options, error);
  ::close(parent);
  return result;
}

}  // namespace tw::removal
