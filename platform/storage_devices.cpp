/*
 * Reads file-system facts on Linux: capacity from statvfs and the mount table parsed from
 * /proc/self/mounts. It finds the block device behind a mount through sysfs device-number links,
 * or else through the mount's /dev source. Whether that device rotates comes from walking up its
 * sysfs device path. The procRoot and sysRoot parameters let every reader work on another tree.
 */
#include "platform/storage_devices.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "platform/memory_statistics.h"
#include "platform/text_lines.h"

namespace tw::platform {
namespace {

// A backslash followed by exactly three octal digits becomes that byte, so "My\040Disk" turns into
// "My Disk". Any other backslash is kept as is.
std::string decodeOctalEscapes(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        field[i + 1] >= '0' && field[i + 1] <= '7' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool isPlainName(const std::string& name) {
  // Rejects names that would leave class/block through "/", "." or "..".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath writes into a PATH_MAX buffer. A missing path or any other failure gives none.
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

std::string lastComponent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<FileSystemCapacity> fileSystemCapacity(const std::string& path) {
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  FileSystemCapacity c;
  // f_blocks counts in f_frsize units; f_bsize is used only when f_frsize is 0.
  c.blockSize = st.f_frsize ? st.f_frsize : st.f_bsize;
  c.blockCount = st.f_blocks;
  c.availableBlocks = st.f_bavail;
  c.freeBlocks = st.f_bfree;
  return c;
}

std::vector<MountEntry> mountEntriesFromText(std::string_view text) {
  std::vector<MountEntry> entries;
  forEachLine(text, [&](std::string_view line) {
    std::string_view fields[3];
    std::size_t count = 0, pos = 0;
    // Only the first three blank-separated fields are taken (source, mount point, type); the
    // options and later fields are ignored.
    while (count < 3) {
      pos = line.find_first_not_of(" \t", pos);
      if (pos == std::string_view::npos) break;
      std::size_t stop = line.find_first_of(" \t", pos);
      if (stop == std::string_view::npos) stop = line.size();
      fields[count++] = line.substr(pos, stop - pos);
      pos = stop;
    }
    // Lines with fewer than three fields and comment lines are skipped. fields[0] comes from a
    // non-blank position, so front() always has a character.
    if (count < 3 || fields[0].front() == '#') return;
    // The type is not unescaped; only the source and the mount point can hold escapes.
    entries.push_back({decodeOctalEscapes(fields[0]), decodeOctalEscapes(fields[1]), std::string(fields[2])});
  });
  return entries;
}

std::vector<MountEntry> readMountTable(const std::string& procRoot) {
  auto text = readSmallFile(procRoot + "/self/mounts");
  return text ? mountEntriesFromText(*text) : std::vector<MountEntry>{};
}

bool isNetworkFileSystem(std::string_view type) {
  for (std::string_view network : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs",
                                   "ceph", "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2"}) {
    if (type == network) return true;
  }
  return false;
}

bool isLocalVolume(const MountEntry& entry) {
  if (isNetworkFileSystem(entry.type)) return false;
  for (std::string_view image : {"squashfs", "autofs", "overlay", "tmpfs", "ramfs", "devtmpfs"}) {
    if (entry.type == image) return false;
  }
  // fuseblk has no dot after "fuse", so it passes on to the /dev/ check below.
  if (entry.type.rfind("fuse.", 0) == 0) return false;  // a user-space file system other than fuseblk
  // A ZFS source is a dataset name, not a /dev path, so it is accepted by type.
  return entry.device.rfind("/dev/", 0) == 0 || entry.type == "zfs";
}

std::optional<bool> isNonRotationalBlockDevice(const std::string& name, const std::string& sysRoot) {
  if (!isPlainName(name)) return std::nullopt;
  // The class/block entry is a link into the device tree. Resolving it makes parent folders real
  // parents: a partition's folder lies inside its disk's.
  auto device = realPath(sysRoot + "/class/block/" + name);
  if (!device) return std::nullopt;
  std::string level = *device;
  // For example, from .../nvme0n1/nvme0n1p2, which has no queue folder, the next pass reads
  // .../nvme0n1/queue/rotational. The loop stops after 10 levels or at "/".
  for (int i = 0; i < 10 && level.size() > 1; ++i) {
    if (auto flag = readSmallFile(level + "/queue/rotational")) {
      // Only a leading '0' or '1' is trusted. Any other content moves the search one level up.
      if (!flag->empty() && (flag->front() == '0' || flag->front() == '1')) return flag->front() == '0';
    }
    std::size_t slash = level.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    level.erase(slash);
  }
  return std::nullopt;
}

std::optional<std::string> blockDeviceOfMount(const std::string& mountPoint, const std::string& procRoot,
                                              const std::string& sysRoot) {
  struct stat st{};
  if (::stat(mountPoint.c_str(), &st) == 0) {
    // /sys/dev/block/MAJOR:MINOR links to the device's folder, and its last component is the name,
    // e.g. 8:1 → .../sda1.
    std::string link = sysRoot + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                       std::to_string(minor(st.st_dev));
    if (auto target = realPath(link)) return lastComponent(*target);
  }
  // Btrfs and similar report an anonymous device number: use the mount table's source.
  std::optional<std::string> source;
  // When several entries share the mount point, the last matching one is kept.
  for (const auto& entry : readMountTable(procRoot)) {
    if (entry.mountPoint == mountPoint && entry.device.rfind("/dev/", 0) == 0) source = entry.device;
  }
  if (!source) return std::nullopt;
  auto resolved = realPath(*source);  // /dev/mapper/x → /dev/dm-0
  // When the source cannot be resolved, its own last component is used.
  return lastComponent(resolved ? *resolved : *source);
}

}  // namespace tw::platform
