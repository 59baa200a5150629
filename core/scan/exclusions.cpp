/*
 * Decides what can be reported for one entry without removing any excluded path. isExcludedURL and
 * holdsExcludedURL are plain path-string tests. collect applies them at each level and, only for a
 * folder that holds an excluded path, opens it by descriptor relative to its parent and recurses
 * into its entries. The URL overload reaches the parent folder first and then hands over to the
 * descriptor overload, so every step below it works on descriptors, never on re-resolved paths.
 */
#include "core/scan/exclusions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/no_follow_path.h"
#include "platform/open_folder_stack.h"

namespace tw {

using platform::URL;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void collect(int parentFd, const std::string& name, const URL& url, const std::vector<URL>& excluded,
             std::vector<ReportableItem>& out) {
  // An excluded entry is dropped before it is even stat'ed, so nothing below it is looked at.
  if (isExcludedURL(url, excluded)) return;
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone
  const bool isDirectory = S_ISDIR(st.st_mode);
  // A file or a link holds nothing: removing a link never reaches what it points to.
  if (!isDirectory || !holdsExcludedURL(url, excluded)) {
    out.push_back({url, isDirectory, S_ISREG(st.st_mode) ? std::optional<std::int64_t>(st.st_size) : std::nullopt});
    return;
  }
  // The entry was stat'ed without following links, so this is a real folder; if a link replaced it
  // since, O_NOFOLLOW makes the open fail and nothing is reported.
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  std::vector<std::pair<std::string, unsigned char>> entries;
  // The folder examined is the one entered (not one swapped in since), read whole.
  const bool readable = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                        platform::readFolderEntries(fd, entries);
  if (readable) {
    // Sorting by name makes the report order independent of the order the folder is read in.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      collect(fd, entry.first, url.appendingPathComponent(entry.first), excluded, out);
    }
  }
  ::close(fd);
}

}  // namespace

bool isExcludedURL(const URL& url, const std::vector<URL>& excluded) {
  const std::string path = url.path();
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const URL& entry) { return entry == url || startsWith(path, entry.path()); });
}

bool holdsExcludedURL(const URL& url, const std::vector<URL>& excluded) {
  std::string folder = url.path();
  // The trailing slash keeps sibling names apart: "/a/Foo" becomes "/a/Foo/", which "/a/Foo/x"
  // starts with but "/a/Foobar" does not. The root already ends in one.
  if (folder != "/") folder += '/';
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const URL& entry) { return startsWith(entry.path(), folder); });
}

std::vector<ReportableItem> itemsAroundExclusions(int parentFd, const std::string& name, const URL& url,
                                                  const std::vector<URL>& excluded) {
  std::vector<ReportableItem> items;
  collect(parentFd, name, url, excluded, items);
  return items;
}

std::vector<ReportableItem> itemsAroundExclusions(const URL& url, const std::vector<URL>& excluded) {
  std::string name;
  const int parent = platform::openParentNoFollow(url.path(), name);
  // A parent that cannot be reached yields no items at all.
  if (parent < 0) return {};
  auto items = itemsAroundExclusions(parent, name, url, excluded);
  ::close(parent);
  return items;
}

}  // namespace tw
