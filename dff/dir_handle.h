// An open directory stream, closed when the handle goes out of scope.
#pragma once

#include <dirent.h>

namespace dff {

class DirHandle {
 public:
  explicit DirHandle(const char* path) : _dir(::opendir(path)) {}
  ~DirHandle() {
    if (_dir) ::closedir(_dir);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return _dir; }

 private:
  DIR* _dir;
};

}  // namespace dff
