/*
 * Fills LinuxPlaces from the library's Locations, maps system paths onto the inspected root, and
 * provides a lister that reads folders on its own when no scan shares its listings.
 */
#include "platform/linux/junk_candidate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/locations.h"

namespace tw::platform {

std::string LinuxPlaces::system(std::string_view absolute) const {
  // For example, root "/mnt/sys" and "/var/log" give "/mnt/sys/var/log"; on the live system the
  // path stays as it is.
  if (root == "/") return std::string(absolute);
  return root + std::string(absolute);
}

LinuxPlaces LinuxPlaces::current() {
  LinuxPlaces places;
  places.root = Locations::root();
  places.home = Locations::home();
  places.cache = Locations::userCache();
  places.config = Locations::userConfig();
  places.data = Locations::userData();
  places.live = Locations::isLiveRoot();
  return places;
}

ListFolder directListing() {
  // Each call opens the folder afresh; O_NOFOLLOW makes a link in the folder's place fail as
  // unlistable, and closedir also closes the fd once fdopendir has taken it.
  return [](const std::string& folder) -> std::optional<std::vector<ListedEntry>> {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return std::nullopt;
    }
    std::vector<ListedEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      ListedEntry listed{name, ListedEntry::Kind::other};
      // Stat'ed without following links, so a link is reported as a link; an entry that cannot be
      // stat'ed stays "other".
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) listed.kind = ListedEntry::Kind::folder;
        else if (S_ISREG(st.st_mode)) listed.kind = ListedEntry::Kind::file;
        else if (S_ISLNK(st.st_mode)) listed.kind = ListedEntry::Kind::link;
      }
      entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return entries;
  };
}

}  // namespace tw::platform
