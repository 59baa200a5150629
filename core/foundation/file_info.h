// Low-level file facts on lstat data, and the physical size walk of a folder.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tw {

// lstat of `path` into `buffer` (links are not followed): 0 on success, -1 otherwise.
int getFileInfo(const char* path, struct stat* buffer);
bool isFolder(mode_t mode);
bool isSymbolicLink(mode_t mode);
// FIFOs, character and block devices, and sockets.
bool isSpecialFile(mode_t mode);

// A folder whose link count reads this value is not walked: its size is taken as
// kSaturatedFolderSize.
inline constexpr nlink_t kSaturatedLinkCount = 65535;
inline constexpr std::int64_t kSaturatedFolderSize = 2097120;  // 0x1FFFE0

// The allocated size (blocks x 512) of every regular file under `path`, walking the
// tree physically (links not followed, mount points crossed). Folders' own blocks
// and links count nothing; hard links count once per name. The walk stops at the
// next entry once `*stopFlag` is set. `*errorOut` receives the error number of the
// last entry that could not be read (13 for a folder we may not read). A path that
// cannot be walked gives 0. Both pointers may be null.
std::int64_t GetDirectorySize(const char* path, const std::atomic<bool>* stopFlag, int* errorOut);

// The same walk with a stop test called every `checkEvery` entries.
std::int64_t getDirectorySizeChecking(const char* path, const std::function<bool()>& shouldStop,
                                      int* errorOut, unsigned checkEvery);

}  // namespace tw
