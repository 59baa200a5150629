/*
 * Lists an open folder through a duplicate of its descriptor, so closing the listing leaves the
 * caller's descriptor open, skipping "." and ".." and keeping each entry's listed kind.
 */
#include "platform/open_folder_stack.h"

#include <dirent.h>

#include <string_view>

namespace tw::platform {

bool readFolderEntries(int fd, std::vector<std::pair<std::string, unsigned char>>& entries) {
  const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return false;
  DIR* listing = ::fdopendir(listFd);
  if (!listing) {
    const int error = errno;
    ::close(listFd);
    errno = error;
    return false;
  }
  ::rewinddir(listing);  // the copy shares the folder's reading position
  // readdir returns null both at the end and on failure, so errno is cleared first and only a
  // nonzero errno afterwards means the listing failed.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(std::string(name), entry->d_type);
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0;
}

}  // namespace tw::platform
