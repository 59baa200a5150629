#include "core/monitor/disk_info.h"

#include <sys/stat.h>

#include "platform/locations.h"
#include "platform/storage_devices.h"

namespace tw {
namespace {

// The user's documents folder: $HOME/Documents when it exists, else the home folder.
std::string documentsFolder() {
  const std::string home = platform::Locations::home();
  struct stat st{};
  const std::string documents = home + "/Documents";
  return ::stat(documents.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? documents : home;
}

}  // namespace

std::optional<DiskInfo> diskInfoAt(const std::string& path) {
  auto capacity = platform::fileSystemCapacity(path);
  if (!capacity) return std::nullopt;
  return DiskInfo{capacity->blockCount * capacity->blockSize, capacity->availableBlocks * capacity->blockSize};
}

std::optional<DiskInfo> GetDiskInfo() { return diskInfoAt("/"); }

bool isSolidState(const std::string& bsdName) { return platform::isNonRotationalBlockDevice(bsdName).value_or(false); }

std::map<std::string, std::uint64_t> getMountedVolumesInfo() {
  std::map<std::string, std::uint64_t> volumes;
  for (const auto& entry : platform::readMountTable()) {
    if (!platform::isLocalVolume(entry)) continue;
    // A file mounted over a file (a container's /etc/hosts) is not a volume.
    struct stat st{};
    if (::stat(entry.mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto capacity = platform::fileSystemCapacity(entry.mountPoint)) volumes[entry.mountPoint] = capacity->blockCount;
  }
  return volumes;
}

DiskInfoReader& DiskInfoReader::shared() {
  static DiskInfoReader reader;
  return reader;
}

std::optional<DiskInfo> DiskInfoReader::refine(std::optional<DiskInfo> root, std::optional<DiskInfo> documents) {
  // The larger free space wins with its own total: the documents may live on another
  // file system than "/", and a total of one with the free space of the other says
  // nothing true.
  if (!root || !documents) return root;
  return documents->freeSize > root->freeSize ? documents : root;
}

std::optional<DiskInfo> DiskInfoReader::readInfo() const {
  return refine(diskInfoAt(_rootUrl.path()), diskInfoAt(documentsFolder()));
}

bool DiskInfoReader::isSSD() const {
  auto device = platform::blockDeviceOfMount(_rootUrl.path());
  return device ? isSolidState(*device) : false;
}

}  // namespace tw
