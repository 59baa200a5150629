/*
 * Keeps the login-items list as a property list whose top-level dictionary holds one array of path
 * strings under kListKey. Each change reads the whole list through snapshot, edits the vector in
 * memory and rewrites the file through write, which first makes Library and Library/Preferences
 * under the home folder. Paths are stored with the root in use removed (volumePath) and go through
 * Locations::system again when an entry is resolved. The free functions make a fresh list object
 * on each call, and SpecialItemInserter only forwards to insertItemBeforeFirst.
 */
#include "core/startup/login_items_list.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/startup/plist_content.h"
#include "platform/locations.h"

namespace tw {
namespace {

using platform::Locations;
using platform::URL;

// The one key both snapshot and write use; write rebuilds the dictionary with only this key, so
// any other key in the file is gone after a change.
constexpr const char* kListKey = "LoginItems";

bool exists(const std::string& path) {
  struct stat st{};
  // ::stat follows symbolic links, so a link counts only when its target exists.
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A disk path as the volume knows it: the root in use taken off.
std::string volumePath(const std::string& path) {
  if (Locations::isLiveRoot()) return path;
  const std::string root = Locations::root();
  // Matching root + "/" keeps a sibling folder from matching: with root "/Volumes/X",
  // "/Volumes/X/Applications/A.app" becomes "/Applications/A.app", while "/Volumes/X2/A.app" and
  // the root itself are returned unchanged.
  if (path.rfind(root + "/", 0) == 0) return path.substr(root.size());
  return path;
}

// An existing entry counts as success; the 0700 mode applies only to a folder made here.
bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

std::optional<URL> SharedLoginItem::resolvedURL() const {
  // Empty and relative stored paths never resolve.
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string onDisk = Locations::system(path);
  if (!exists(onDisk)) return std::nullopt;
  // The directory flag is passed so that the file URL is built as a folder URL when the entry is a
  // bundle or other directory.
  return URL::fileURL(onDisk, isDirectory(onDisk));
}

std::string SharedLoginItemsList::storePath() {
  return Locations::home() + "/Library/Preferences/com.norvane.Tidewell.LoginItems.plist";
}

std::shared_ptr<SharedLoginItemsList> SharedLoginItemsList::create() {
  if (!isDirectory(Locations::home())) return nullptr;
  return std::make_shared<SharedLoginItemsList>();
}

std::vector<SharedLoginItem> SharedLoginItemsList::snapshot() const {
  std::vector<SharedLoginItem> items;
  auto content = readPlistContent(storePath());
  if (!content) return items;
  auto it = content->find(kListKey);
  if (it == content->end() || !it->second.array()) return items;
  for (const auto& entry : *it->second.array()) {
    // Array entries that are not strings are skipped, so the next write drops them.
    if (const std::string* path = entry.string()) items.push_back({*path});
  }
  return items;
}

bool SharedLoginItemsList::write(const std::vector<SharedLoginItem>& items) {
  const std::string library = Locations::home() + "/Library";
  // The short-circuit makes Preferences only after Library exists or was made.
  if (!makeFolder(library) || !makeFolder(library + "/Preferences")) return false;
  PlistArray paths;
  for (const auto& item : items) paths.push_back(PlistObject{item.path});
  return writePlistContent(storePath(), PlistDictionary{{kListKey, PlistObject{std::move(paths)}}});
}

bool SharedLoginItemsList::insertItemBeforeFirst(const URL& url) {
  auto items = snapshot();
  // No duplicate check: inserting a path already present stores it twice.
  items.insert(items.begin(), SharedLoginItem{volumePath(url.path())});
  return write(items);
}

bool SharedLoginItemsList::remove(const SharedLoginItem& item) {
  auto items = snapshot();
  // std::erase removes every entry equal by path, not only the first.
  std::erase(items, item);
  return write(items);
}

bool SpecialItemInserter::insertItem(const URL& url, SharedLoginItemsList& listRef) {
  return listRef.insertItemBeforeFirst(url);
}

bool addSpecialLoginItem(const URL& url) {
  auto list = SharedLoginItemsList::create();
  if (!list) return false;
  // The URL is rebuilt from its path alone before insertion.
  SpecialItemInserter::insertItem(URL::fileURL(url.path()), *list);
  return true;
}

bool removeSpecialLoginItem(const URL& url) {
  auto list = SharedLoginItemsList::create();
  if (!list) return false;
  const std::string wanted = url.absoluteString();
  // The loop runs over one snapshot; each remove reads the file again and rewrites it.
  for (const auto& item : list->snapshot()) {
    auto resolved = item.resolvedURL();
    // Compare without a directory's trailing slash so that bundle URLs match either way.
    if (resolved && (resolved->absoluteString() == wanted || resolved->path() == url.path())) list->remove(item);
  }
  return true;
}

}  // namespace tw
