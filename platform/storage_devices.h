// File-system capacity, the mount table and the kind of block device behind a
// volume. Capacity comes from statvfs; mounts from /proc/self/mounts; whether a
// device is solid state from its queue's "rotational" flag in sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

struct FileSystemCapacity {
  std::uint64_t blockCount = 0;       // in units of blockSize
  std::uint64_t blockSize = 0;        // the fragment size statvfs counts in
  std::uint64_t availableBlocks = 0;  // free to unprivileged users
  std::uint64_t freeBlocks = 0;       // free to root
};

// statvfs of `path`; none when it fails.
std::optional<FileSystemCapacity> fileSystemCapacity(const std::string& path);

struct MountEntry {
  std::string device;
  std::string mountPoint;
  std::string type;
};

// The entries of a mount table text (fstab format, octal escapes such as \040 decoded).
std::vector<MountEntry> mountEntriesFromText(std::string_view text);
// The mounted file systems of this process's view; empty when unreadable.
std::vector<MountEntry> readMountTable(const std::string& procRoot = "/proc");
// True for file systems whose statvfs may wait on a network peer.
bool isNetworkFileSystem(std::string_view type);
// True for a volume that holds files on a local device: a block device's file system
// (or a ZFS dataset). Kernel interfaces (proc, sysfs, cgroup), memory file systems
// (tmpfs), overlays, package images (squashfs), automount points and network or
// user-space network file systems are not volumes, and reading their capacity could
// wait on a peer or trigger a mount.
bool isLocalVolume(const MountEntry& entry);

// Whether the block device `name` ("sda1", "nvme0n1p2", "dm-0") is solid state: its
// queue, or that of one of its parents (up to 10 levels: a partition's disk), says it
// does not rotate. None when no level has the flag or the name is not a device.
std::optional<bool> isNonRotationalBlockDevice(const std::string& name, const std::string& sysRoot = "/sys");

// The block device name of the file system mounted at `mountPoint`: from its device
// number when sysfs knows it, else from the mount table's "/dev/..." source. None for
// file systems without a block device (overlay, tmpfs, network).
std::optional<std::string> blockDeviceOfMount(const std::string& mountPoint, const std::string& procRoot = "/proc",
                                              const std::string& sysRoot = "/sys");

}  // namespace tw::platform
