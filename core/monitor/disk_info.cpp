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
    std::uint64_t blocks = 0;
    if (!platform::isNetworkFileSystem(entry.type)) {
      if (auto capacity = platform::fileSystemCapacity(entry.mountPoint)) blocks = capacity->blockCount;
    }
    volumes[entry.mountPoint] = blocks;
  }
  return volumes;
}

DiskInfoReader& DiskInfoReader::shared() {
  static DiskInfoReader reader;
  return reader;
}

std::optional<DiskInfo> DiskInfoReader::refine(std::optional<DiskInfo> info, const std::string& documentsPath) {
  if (!info) return info;
  auto documents = diskInfoAt(documentsPath);
  if (!documents) return info;
  if (documents->freeSize > info->freeSize) info->freeSize = documents->freeSize;
  if (documents->totalSize > info->totalSize) info->totalSize = documents->totalSize;
  return info;
}

std::optional<DiskInfo> DiskInfoReader::readInfo() const {
  return refine(diskInfoAt(_rootUrl.path()), documentsFolder());
}

bool DiskInfoReader::isSSD() const {
  auto device = platform::blockDeviceOfMount(_rootUrl.path());
  return device ? isSolidState(*device) : false;
}

}  // namespace tw
