/*
 * Tests the memory, CPU load, network, disk and hung-application monitors. Most parsers take the
 * text of a proc file, or a sysfs root directory, so fixed inputs check the arithmetic exactly. A
 * few live calls check agreement with sysconf and statvfs on the running machine. The hung-app
 * test feeds raw notification buffers to the monitor and records what its delegate receives.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/monitor/cpu_load.h"
#include "core/monitor/disk_info.h"
#include "core/monitor/hung_app_monitor.h"
#include "core/monitor/memory_monitor.h"
#include "core/monitor/network_stat.h"
#include "platform/processor_ticks.h"
#include "platform/storage_devices.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

// Trimmed from a real machine: 16 GB, zswap on, 4 KiB pages.
constexpr const char* kMeminfo =
    "MemTotal:       16311172 kB\n"
    "MemFree:         6371864 kB\n"
    "MemAvailable:   11823388 kB\n"
    "Active(anon):    2612000 kB\n"
    "SUnreclaim:       204800 kB\n"
    "KernelStack:       20480 kB\n"
    "PageTables:        40960 kB\n"
    "Zswap:             81920 kB\n"
    "Zswapped:         245760 kB\n";
constexpr const char* kVmstat =
    "nr_free_pages 1592966\n"
    "nr_zone_inactive_anon 1\n"
    "nr_inactive_anon 100000\n"
    "nr_active_anon 653000\n"
    "nr_inactive_file 900000\n"
    "nr_active_file 400000\n"
    "nr_unevictable 1000\n";

// Used pages are active 1,000,000 + inactive 500,000 + speculative 50,000 + wired 300,000 +
// compressor 200,000, minus purgeable 20,000 and external 400,000, which gives 1,630,000. The free
// amount is total minus that count times the page size.
TEST(MemoryMonitor, FreeMemoryFormula) {
  VMStatistics64 s;
  s.activeCount = 1'000'000;
  s.inactiveCount = 500'000;
  s.speculativeCount = 50'000;
  s.wireCount = 300'000;
  s.compressorPageCount = 200'000;
  s.purgeableCount = 20'000;
  s.externalPageCount = 400'000;
  EXPECT_EQ(GetFreeMemory(s, 17'179'869'184ull, 4096), 17'179'869'184ull - 1'630'000ull * 4096);
  // More pages in use than memory: 0, not a wrapped-around number.
  EXPECT_EQ(GetFreeMemory(s, 4096, 4096), 0u);
}

TEST(MemoryMonitor, CountersFromProcFiles) {
  // The kB figures from meminfo are divided by the 4 KiB page size to get page counts.
  auto s = platform::vmStatisticsFromText(kMeminfo, kVmstat, 4096);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->freeCount, 1'592'966u);
  // Active and inactive add the anon and file counters; nr_zone_inactive_anon is ignored.
  EXPECT_EQ(s->activeCount, 653'000u + 400'000u);
  EXPECT_EQ(s->inactiveCount, 100'000u + 900'000u);
  // Wired pages are nr_unevictable plus SUnreclaim, KernelStack and PageTables in pages: 204800 /
  // 4, 20480 / 4 and 40960 / 4.
  EXPECT_EQ(s->wireCount, 1000u + 51'200u + 5'120u + 10'240u);
  // Zswap 81920 kB becomes 20480 pages, and Zswapped 245760 kB becomes 61440 pages.
  EXPECT_EQ(s->compressorPageCount, 20'480u);
  EXPECT_EQ(s->totalUncompressedPagesInCompressor, 61'440u);
  // External counts file pages (900,000 + 400,000); internal counts anon pages (100,000 +
  // 653,000).
  EXPECT_EQ(s->externalPageCount, 1'300'000u);
  EXPECT_EQ(s->internalPageCount, 753'000u);
  EXPECT_EQ(s->purgeableCount, 0u);
  EXPECT_EQ(s->speculativeCount, 0u);
  EXPECT_EQ(platform::totalMemoryFromMeminfo(kMeminfo), 16'311'172ull * 1024);
  EXPECT_EQ(platform::availableMemoryFromMeminfo(kMeminfo), 11'823'388ull * 1024);
  // Missing vmstat counters or a zero page size fail the whole parse. Text without MemTotal gives
  // no total.
  EXPECT_FALSE(platform::vmStatisticsFromText(kMeminfo, "nr_free_pages 1\n", 4096));
  EXPECT_FALSE(platform::vmStatisticsFromText(kMeminfo, kVmstat, 0));
  EXPECT_FALSE(platform::totalMemoryFromMeminfo("garbage"));
}

TEST(MemoryMonitor, LiveReadingsAgreeWithTheKernel) {
  auto info = GetMemoryInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->totalSize, static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
  EXPECT_LE(info->freeSize, info->totalSize);
  EXPECT_EQ(GetMemoryPageSize(), static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
}

TEST(MemoryMonitor, FreeUpMemoryStopsWhenAsked) {
  int asked = 0;
  // The stop check runs before each chunk and the result counts chunks completed, so stopping at
  // the first ask gives 0 and stopping at the fourth ask gives 3.
  EXPECT_EQ(allocateAndRelease(1 << 20, [&] { return ++asked > 0; }), 0u);
  EXPECT_EQ(asked, 1);
  asked = 0;
  EXPECT_EQ(allocateAndRelease(1 << 20, [&] { return ++asked > 3; }), 3u);
  EXPECT_EQ(allocateAndRelease(5200, [] { return false; }), 10u);
  // One byte more than 5200 adds an extra chunk, so a partial last chunk still counts.
  EXPECT_EQ(allocateAndRelease(5201, [] { return false; }), 11u);
  asked = 0;
  FreeUpMemory([&] { return ++asked > 0; });
  // FreeUpMemory must consult the stop check at most once when it asks to stop immediately.
  EXPECT_LE(asked, 1);
}

TEST(MemoryMonitor, ReclaimAmountStaysBelowWhatIsAvailable) {
  VMStatistics64 s;
  s.activeCount = 100;
  s.wireCount = 50;
  s.compressorPageCount = 25;
  s.speculativeCount = 25;
  const std::uint64_t total = 1000 * 4096;
  // Used pages are 100 + 50 + 25 + 25 = 200 of 1000, leaving 800 pages when no available figure is
  // given.
  EXPECT_EQ(memoryToReclaim(s, total, 4096, std::nullopt), 800u * 4096);
  // With 300 pages available, the amount is capped there and then reduced by a twentieth of total
  // memory. An available amount below that margin gives 0.
  EXPECT_EQ(memoryToReclaim(s, total, 4096, 300 * 4096), 300u * 4096 - total / 20);
  EXPECT_EQ(memoryToReclaim(s, total, 4096, 10), 0u);
  s.activeCount = 2000;
  // When more pages are in use than exist, the result is 0 rather than a wrapped number.
  EXPECT_EQ(memoryToReclaim(s, total, 4096, std::nullopt), 0u);
}

TEST(CPULoad, PerProcessorTicksFromProcStat) {
  // Only cpuN lines count; the aggregate cpu line, intr and cpufreq are skipped. A line with only
  // four fields still parses.
  auto processors = platform::processorTicksFromText(
      "cpu  10 20 30 40 50 60 70 80 0 0\n"
      "cpu0 1 2 3 4 5 6 7 8 0 0\n"
      "cpu1 100 0 200 300\n"
      "intr 1 2 3\n"
      "cpufreq 9 9 9 9\n");
  ASSERT_EQ(processors.size(), 2u);
  EXPECT_EQ(processors[0].user, 1u);
  EXPECT_EQ(processors[0].nice, 2u);
  // System time includes irq and softirq (3 + 6 + 7), and idle includes iowait (4 + 5).
  EXPECT_EQ(processors[0].system, 3u + 6 + 7);
  EXPECT_EQ(processors[0].idle, 4u + 5);
  EXPECT_EQ(processors[1].system, 200u);
  EXPECT_EQ(processors[1].idle, 300u);

  auto live = GetCPULoadInfo();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->size(), static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// Niced work and time a hypervisor took are busy time: between these two readings
// the processor did nothing else and was never idle.
TEST(CPULoad, NiceAndStealTimeAreBusy) {
  auto before = platform::processorTicksFromText("cpu0 100 50 30 1000 10 0 0 5 0 0\n");
  auto after = platform::processorTicksFromText("cpu0 100 150 30 1000 10 0 0 105 0 0\n");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].steal, 105u);
  // Nice grew by 100 and shows as user time; steal grew by 100 and shows as system time. Idle does
  // not change.
  const CPULoadInfo a = cpuLoadInfo(before[0]), b = cpuLoadInfo(after[0]);
  EXPECT_EQ(b.user - a.user, 100u);
  EXPECT_EQ(b.system - a.system, 100u);
  EXPECT_EQ(b.idle - a.idle, 0u);
}

TEST(NetworkStat, LoopbackNeverCounts) {
  test::TempDir sys;
  // Loopback is decided by each interface's flags file, so lo2 is recognised by its flags rather
  // than its name.
  sys.writeFile("class/net/lo/flags", "0x9\n");
  sys.writeFile("class/net/eth0/flags", "0x1003\n");
  sys.writeFile("class/net/lo2/flags", "0x49\n");  // a second loopback, by its flags
  const char* dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
      "    lo: 5000      50    0    0    0     0          0         0     5000      50    0    0    0     0       0          0\n"
      "  eth0: 1000      10    0    0    0     0          0         0     2000      20    0    0    0     0       0          0\n"
      "   lo2: 7000      70    0    0    0     0          0         0     7000      70    0    0    0     0       0          0\n"
      "wlan0:300 3 0 0 0 0 0 0 400 4 0 0 0 0 0 0\n";
  auto interfaces =
      platform::interfaceCountersFromText(dev, [&](const std::string& n) { return platform::isLoopbackInterface(n, sys.path()); });
  ASSERT_EQ(interfaces.size(), 4u);
  EXPECT_TRUE(interfaces[0].loopback);
  EXPECT_TRUE(interfaces[2].loopback);
  EXPECT_FALSE(interfaces[3].loopback);  // no flags file, not named lo
  auto stat = sumNetworkStat(interfaces);
  // Loopback interfaces are left out of the sums: in is 1000 + 300 and out is 2000 + 400.
  EXPECT_EQ(stat.bytesIn, 1300u);
  EXPECT_EQ(stat.bytesOut, 2400u);
  EXPECT_TRUE(GetNetworkStat());
}

TEST(DiskInfo, RootCapacityMatchesStatvfs) {
  auto info = GetDiskInfo();
  ASSERT_TRUE(info);
  struct statvfs st{};
  ASSERT_EQ(statvfs("/", &st), 0);
  // Total size is f_blocks times f_frsize for the root file system.
  EXPECT_EQ(info->totalSize, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
  EXPECT_FALSE(diskInfoAt("/no/such/place"));
  EXPECT_TRUE(DiskInfoReader::shared().readInfo());
}

// Total and free always describe one file system, whichever of "/" and the documents'
// file system is taken.
TEST(DiskInfo, TotalAndFreeComeFromOneFileSystem) {
  const DiskInfo root{100'000, 10'000}, documents{50'000, 40'000};
  // When the documents' file system has more free space than "/", both total and free come from
  // it. Otherwise "/" is kept whole.
  EXPECT_EQ(DiskInfoReader::refine(root, documents)->totalSize, 50'000u);
  EXPECT_EQ(DiskInfoReader::refine(root, documents)->freeSize, 40'000u);
  EXPECT_EQ(DiskInfoReader::refine(documents, root)->totalSize, 50'000u);  // "/" has more free space already
  // Missing documents information keeps "/", while missing "/" information gives nothing.
  EXPECT_EQ(DiskInfoReader::refine(root, std::nullopt)->freeSize, 10'000u);
  EXPECT_FALSE(DiskInfoReader::refine(std::nullopt, documents));
}

TEST(DiskInfo, SolidStateFromTheQueueOfTheDeviceOrItsDisk) {
  test::TempDir sys;
  sys.writeFile("devices/pci0/nvme/nvme0n1/queue/rotational", "0\n");
  sys.makeDir("devices/pci0/nvme/nvme0n1/nvme0n1p2");
  sys.writeFile("devices/pci0/ata/sda/queue/rotational", "1\n");
  sys.makeDir("devices/pci0/ata/sda/sda1");
  sys.makeDir("class/block");
  namespace fs = std::filesystem;
  // Each partition's class/block link points into its disk's directory, and the rotational flag is
  // read from that disk's queue, where 0 means solid state.
  fs::create_directory_symlink(sys / "devices/pci0/nvme/nvme0n1/nvme0n1p2", sys / "class/block/nvme0n1p2");
  fs::create_directory_symlink(sys / "devices/pci0/ata/sda/sda1", sys / "class/block/sda1");
  EXPECT_EQ(platform::isNonRotationalBlockDevice("nvme0n1p2", sys.path()), true);
  EXPECT_EQ(platform::isNonRotationalBlockDevice("sda1", sys.path()), false);
  // Unknown names, and names containing .. components, give nullopt instead of an answer.
  EXPECT_EQ(platform::isNonRotationalBlockDevice("sdz", sys.path()), std::nullopt);
  EXPECT_EQ(platform::isNonRotationalBlockDevice("../../etc", sys.path()), std::nullopt);
  EXPECT_FALSE(isSolidState("no-such-device"));
}

TEST(DiskInfo, MountTableEntries) {
  auto entries = platform::mountEntriesFromText(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "# comment\n"
      "server:/export /mnt/My\\040Share nfs4 rw 0 0\n"
      "\n"
      "tmpfs /run tmpfs rw 0 0\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].mountPoint, "/mnt/My Share");
  EXPECT_EQ(entries[1].type, "nfs4");
  EXPECT_TRUE(platform::isNetworkFileSystem("nfs4"));
  EXPECT_FALSE(platform::isNetworkFileSystem("ext4"));
}

// What a desktop's mount table holds; only the volumes on local devices are volumes.
TEST(DiskInfo, MountedVolumesAreLocalFileSystemsOnly) {
  // Pseudo and memory file systems, autofs, loop-mounted squashfs, overlay, network file systems
  // and FUSE mounts without a device are all excluded. fuseblk, iso9660 and a zfs pool are kept,
  // and the result follows mount-table order.
  auto entries = platform::mountEntriesFromText(
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "udev /dev devtmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "systemd-1 /boot/efi autofs rw,fd=44 0 0\n"
      "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
      "/dev/nvme0n1p2 / ext4 rw 0 0\n"
      "/dev/mapper/vg-home /home btrfs rw,subvol=/@home 0 0\n"
      "rpool/data /data zfs rw 0 0\n"
      "/dev/sdb1 /media/ann/USB fuseblk rw 0 0\n"
      "/dev/sr0 /media/ann/CD iso9660 ro 0 0\n"
      "/dev/loop3 /snap/core22/1380 squashfs ro 0 0\n"
      "overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "//server/share /mnt/smb cifs rw 0 0\n"
      "ann@host:/ /mnt/ssh fuse.sshfs rw 0 0\n"
      "portal /run/user/1000/doc fuse.portal rw 0 0\n"
      "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n");
  std::vector<std::string> volumes;
  for (const auto& entry : entries) {
    if (platform::isLocalVolume(entry)) volumes.push_back(entry.mountPoint);
  }
  EXPECT_EQ(volumes, (std::vector<std::string>{"/boot/efi", "/", "/home", "/data", "/media/ann/USB", "/media/ann/CD"}));

  // This machine's own table: no kernel or memory file system, each a folder with a size.
  auto live = getMountedVolumesInfo();
  for (const char* pseudo : {"/proc", "/sys", "/dev", "/dev/shm", "/dev/pts", "/sys/fs/cgroup"}) {
    EXPECT_FALSE(live.count(pseudo)) << pseudo;
  }
  // Each live entry maps a mount point to its statvfs block count.
  for (const auto& [mountPoint, blocks] : live) {
    struct statvfs st{};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &st), 0) << mountPoint;
    EXPECT_EQ(blocks, st.f_blocks) << mountPoint;
    EXPECT_TRUE(std::filesystem::is_directory(mountPoint)) << mountPoint;
  }
}

// Records each delegate callback as a kind and process id, in arrival order.
struct RecordingDelegate : TWHungAppMonitorDelegate {
  std::vector<std::pair<std::string, int>> calls;
  void appUnresponsive(const RunningApplication& app) override { calls.emplace_back("unresponsive", app.processIdentifier); }
  void appResponsive(const RunningApplication& app) override { calls.emplace_back("responsive", app.processIdentifier); }
};

TEST(HungAppMonitor, NotificationsNeedTwentyFourBytes) {
  auto delegate = std::make_shared<RecordingDelegate>();
  TWHungAppMonitor monitor;
  monitor.delegate = delegate;
  // A notification buffer must be 24 bytes, with the process id at offset 12. The 20-byte call is
  // ignored, as is a type other than the two constants. After unresponsive and then responsive, no
  // app remains hung.
  unsigned char data[24] = {};
  const std::int32_t pid = getpid();
  std::memcpy(data + 12, &pid, 4);
  monitor.handleNotification(TWHungAppMonitor::kAppUnresponsive, data, 20);
  EXPECT_TRUE(delegate->calls.empty());
  monitor.handleNotification(TWHungAppMonitor::kAppUnresponsive, data, 24);
  monitor.handleNotification(TWHungAppMonitor::kAppResponsive, data, 24);
  monitor.handleNotification(752, data, 24);
  EXPECT_EQ(delegate->calls, (std::vector<std::pair<std::string, int>>{{"unresponsive", pid}, {"responsive", pid}}));
  EXPECT_TRUE(monitor.hungApps().empty());
}

}  // namespace
}  // namespace tw
