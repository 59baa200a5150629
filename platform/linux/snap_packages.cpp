/*
 * Lists snapd's kept revision files in /var/lib/snapd/snaps as SnapRevision records, marks the one
 * that /snap/NAME/current points to, and returns them sorted.
 */
#include "platform/linux/snap_packages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace tw::platform {

std::vector<SnapRevision> installedSnaps(const SystemTree& tree) {
  std::vector<SnapRevision> revisions;
  auto folder = tree.resolveSystemPath("/var/lib/snapd/snaps");
  if (!folder) return revisions;
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) return revisions;
  while (dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    constexpr std::string_view suffix = ".snap";
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string stem = file.substr(0, file.size() - suffix.size());
    // The last underscore splits name from revision: firefox_1234.snap gives firefox and 1234. A
    // file without a non-empty part on each side is skipped.
    const std::size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 == stem.size()) continue;
    struct stat st {};
    const std::string path = *folder + "/" + file;
    // Only regular files count; links are not followed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    revisions.push_back({stem.substr(0, underscore), stem.substr(underscore + 1), path, static_cast<std::int64_t>(st.st_size), false});
  }
  ::closedir(dir);
  for (auto& revision : revisions) {
    auto current = tree.linkTarget(tree.hostPath("/snap/" + revision.name + "/current"));
    // A revision is current when the link's last component equals it; if the link is missing, no
    // revision of that snap is current.
    revision.current = current && baseName(*current) == revision.revision;
  }
  std::sort(revisions.begin(), revisions.end(), [](const SnapRevision& a, const SnapRevision& b) {
    // Revisions compare as strings, so "100" sorts before "99".
    return a.name != b.name ? a.name < b.name : a.revision < b.revision;
  });
  return revisions;
}

}  // namespace tw::platform
