// A folder of this user's own that no other user can change, for state the library
// keeps between runs and must be able to trust (a cache whose answers decide what is
// a copy). Only what every folder above it lets no one else rename is accepted: a
// path another user could redirect is refused, never worked around.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

class PrivateFolder {
 public:
  // Opens `name` in `base`, making both when missing (0700, as the XDG base folders
  // are made). Accepted only when every folder from "/" down to `base` (its links
  // resolved) is owned by root or this user and writable by no one else, a sticky
  // folder such as /tmp excepted; `name` itself is opened without following a link,
  // must be this user's own folder, and is made 0700 when its mode is looser.
  static std::optional<PrivateFolder> open(const std::string& base, const std::string& name);

  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return _path; }
  int fd() const { return _fd; }

  // Makes (0600) or opens the regular file `name` in the folder without following a
  // link; it must be this user's, with one name, and is made 0600 when looser.
  // Returns its descriptor (the caller closes it), or -1.
  int openFile(const std::string& name) const;
  // Removes `name` from the folder; missing is fine.
  void removeFile(const std::string& name) const;

 private:
  PrivateFolder(std::string path, int fd) : _path(std::move(path)), _fd(fd) {}
  std::string _path;
  int _fd = -1;
};

}  // namespace tw::platform
