// The kernel's folder-entry records as getdents64 returns them, shared by the folder
// readers of this layer (which read them directly: one system call for many entries,
// with each entry's type, and raw names).
#pragma once

#include <cstdint>

namespace tw::platform {

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

inline bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace tw::platform
