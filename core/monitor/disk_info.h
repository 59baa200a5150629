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

// Mount point → its total block count (not bytes), for the mounted volumes that hold
// files on a local device. Kernel and memory file systems, automount points and
// network file systems are left out, so listing never waits on a peer or mounts one.
std::map<std::string, std::uint64_t> getMountedVolumesInfo();

class DiskInfoReader {
 public:
  static DiskInfoReader& shared();
  // GetDiskInfo(), or the capacity of the file system holding the user's documents
  // when that one has more free space; total and free always come from one file system.
  std::optional<DiskInfo> readInfo() const;
  // Whether the device mounted at "/" is solid state.
  bool isSSD() const;

  // readInfo()'s choice between the root's and the documents' capacity.
  static std::optional<DiskInfo> refine(std::optional<DiskInfo> root, std::optional<DiskInfo> documents);

 private:
  DiskInfoReader() : _rootUrl(platform::URL::fileURL("/")) {}
  platform::URL _rootUrl;
};

}  // namespace tw
