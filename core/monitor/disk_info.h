// Capacity and kind of the startup disk, and the mounted volumes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/url.h"

namespace tw {

struct DiskInfo {
  std::uint64_t totalSize = 0;  // bytes
  std::uint64_t freeSize = 0;   // bytes free to the user
};

// The file system at "/": blocks × block size, and the blocks available to
// unprivileged users × block size.
std::optional<DiskInfo> GetDiskInfo();
// The same for the file system holding `path`.
std::optional<DiskInfo> diskInfoAt(const std::string& path);

// True when the block device `bsdName` ("sda", "nvme0n1p2") or a parent of it does not rotate.
bool isSolidState(const std::string& bsdName);

// Mount point → its total block count (not bytes). File systems served over a
// network are listed with 0 so that listing never waits on a peer.
std::map<std::string, std::uint64_t> getMountedVolumesInfo();

class DiskInfoReader {
 public:
  static DiskInfoReader& shared();
  // GetDiskInfo(), raised to the larger free and total sizes the file system holding
  // the user's documents reports.
  std::optional<DiskInfo> readInfo() const;
  // Whether the device mounted at "/" is solid state.
  bool isSSD() const;

  // readInfo() with the documents folder given (tests).
  static std::optional<DiskInfo> refine(std::optional<DiskInfo> info, const std::string& documentsPath);

 private:
  DiskInfoReader() : _rootUrl(platform::URL::fileURL("/")) {}
  platform::URL _rootUrl;
};

}  // namespace tw
