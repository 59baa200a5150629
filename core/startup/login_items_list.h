// The user's shared list of applications opened at login. The list is a small
// property list of ours in the user's Library/Preferences (under the file-system
// root in use): {"LoginItems": ["/Applications/App.app", ...]}, paths as they are
// on the volume. Entries resolve when the path exists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.h"

namespace tw {

struct SharedLoginItem {
  std::string path;  // as stored: a path on the volume
  // The file URL of the entry when it exists on the volume in use.
  std::optional<platform::URL> resolvedURL() const;
  friend bool operator==(const SharedLoginItem&, const SharedLoginItem&) = default;
};

class SharedLoginItemsList {
 public:
  // The session's login-items list; none when the user's home folder does not exist.
  static std::shared_ptr<SharedLoginItemsList> create();
  // Where the list is kept.
  static std::string storePath();

  // The entries in order; empty when the file is missing or unreadable.
  std::vector<SharedLoginItem> snapshot() const;
  // Inserts `url`'s path before the first entry. False when the list cannot be written.
  bool insertItemBeforeFirst(const platform::URL& url);
  // Removes every entry with `item`'s path. False when the list cannot be written.
  bool remove(const SharedLoginItem& item);

 private:
  bool write(const std::vector<SharedLoginItem>& items);
};

// Inserts items at the head of a login-items list.
class SpecialItemInserter {
 public:
  static bool insertItem(const platform::URL& url, SharedLoginItemsList& listRef);
};

// Adds `url` (a file URL made from its path) at the beginning of the login-items list.
bool addSpecialLoginItem(const platform::URL& url);
// Removes every entry whose resolved URL has `url`'s absolute string; true also when
// nothing matched. False when the list cannot be opened.
bool removeSpecialLoginItem(const platform::URL& url);

}  // namespace tw
