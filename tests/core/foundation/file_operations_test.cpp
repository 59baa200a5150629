/*
 * Tests how file metadata, sizes and listings are read: file classes from st_mode, dates that
 * FileOperations caches per path, FileManager sizes over trees holding hard and symbolic links,
 * direct-child listings, and the trash path. Scans run under a FileFinderContext bound to a
 * dispatch queue, and once it is interrupted, listings and sizes come back empty or zero. The
 * privileged-fallback tests re-run this test binary as user nobody with a gtest filter, pass it
 * the folder, root and output file in environment variables, and read the measured size back from
 * that file. Location overrides are process-wide and are reset by the tests that set them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <utime.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/foundation/file_finder_context.h"
#include "core/foundation/file_info.h"
#include "core/foundation/file_manager.h"
#include "core/foundation/file_operations.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "tests/core/helper/helper_test_util.h"
#include "tests/core/helper/running_helper.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using platform::URL;

// Bytes the file takes on disk, from lstat's st_blocks in 512-byte units; on a file system with
// 4096-byte blocks a 10000-byte file uses three of them, so 24 units times 512 gives 12288.
std::int64_t allocated(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

TEST(FileInfo, ModeClassesIgnorePermissionBits) {
  struct Case {
    mode_t type;
    bool special, folder, link;
  };
  for (const auto& c : std::vector<Case>{{S_IFIFO, true, false, false},
                                         {S_IFCHR, true, false, false},
                                         {S_IFBLK, true, false, false},
                                         {S_IFSOCK, true, false, false},
                                         {S_IFREG, false, false, false},
                                         {S_IFDIR, false, true, false},
                                         {S_IFLNK, false, false, true}}) {
    // Each type is joined with no permission bits, ordinary ones, and all of them including
    // setuid, setgid and sticky (07777), so a check that masked too little would misclassify.
    for (mode_t permissions : {0000, 0644, 07777}) {
      mode_t mode = c.type | permissions;
      EXPECT_EQ(isSpecialFile(mode), c.special) << std::oct << mode;
      EXPECT_EQ(isFolder(mode), c.folder) << std::oct << mode;
      EXPECT_EQ(isSymbolicLink(mode), c.link) << std::oct << mode;
    }
  }
}

TEST(FileInfo, WhatCannotBeExaminedCountsAsSpecial) {
  test::TempDir dir;
  std::string file = dir.writeFile("file", 3);
  std::string fifo = dir / "fifo";
  // mkfifo creates the FIFO without opening it, so the test never blocks on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct stat st {};
  // A path lstat cannot read gives -1 and nullopt here, yet counts as special below, the same as a
  // real FIFO.
  EXPECT_EQ(getFileInfo((dir / "missing").c_str(), &st), -1);
  EXPECT_EQ(FileOperations::getStatWith(dir / "missing"), std::nullopt);
  EXPECT_TRUE(FileOperations::isSpecialFileType(dir / "missing"));
  EXPECT_TRUE(FileOperations::isSpecialFileType(fifo));
  EXPECT_FALSE(FileOperations::isSpecialFileType(file));
  // lstat: a link to a FIFO is a link, not special.
  fs::create_symlink(fifo, dir / "link");
  EXPECT_FALSE(FileOperations::isSpecialFileType(dir / "link"));
}

TEST(FileOperationsDates, DatesAreCachedPerExactPathAndNeverRefreshed) {
  test::TempDir dir;
  std::string file = dir.writeFile("file", 3);
  auto setTimes = [&](const std::string& path, time_t seconds) {
    struct utimbuf times {seconds, seconds};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  };
  // utime sets access and modification time together; the open date follows the access time set
  // here.
  setTimes(file, 1'000'000'000);
  EXPECT_EQ(FileOperations::getLastModificationDateOfFile(file), Date(std::chrono::seconds(1'000'000'000)));
  EXPECT_EQ(FileOperations::getLastOpenDateOfFile(file), Date(std::chrono::seconds(1'000'000'000)));
  auto created = FileOperations::getCreationDateOfFile(file);
  ASSERT_TRUE(created.has_value());

  // The file changes on disk, but the first reading is still returned because that exact path is
  // cached.
  setTimes(file, 1'500'000'000);
  EXPECT_EQ(FileOperations::getLastModificationDateOfFile(file), Date(std::chrono::seconds(1'000'000'000)))
      << "the cached date stays";
  EXPECT_EQ(FileOperations::getCreationDateOfFile(file), created);
  // "dir/" and "dir" are different keys: the second one is read fresh.
  setTimes(dir.path(), 1'200'000'000);
  EXPECT_EQ(FileOperations::getLastModificationDateOfFile(dir.path() + "/"), Date(std::chrono::seconds(1'200'000'000)));
  // The change is still seen under "dir" because only "dir/" was read before.
  setTimes(dir.path(), 1'300'000'000);
  EXPECT_EQ(FileOperations::getLastModificationDateOfFile(dir.path()), Date(std::chrono::seconds(1'300'000'000)));

  // Failures are not cached.
  std::string later = dir / "later";
  EXPECT_EQ(FileOperations::getLastChangeDateOfFile(later), std::nullopt);
  dir.writeFile("later", 1);
  EXPECT_TRUE(FileOperations::getLastChangeDateOfFile(later).has_value());
}

TEST(FileManagerSize, FilesCountLogicallyFoldersByAllocatedBlocks) {
  test::TempDir dir;
  std::string one = dir.writeFile("one", 1);
  std::string big = dir.writeFile("tree/big", 10000);
  std::string small = dir.writeFile("tree/sub/small", 5);
  fs::create_hard_link(big, dir / "tree/sub/hardlink");
  fs::create_symlink(big, dir / "tree/link");
  // A link to a large system folder would swell the total if it were followed.
  fs::create_symlink("/usr", dir / "tree/linkdir");  // never followed
  fs::create_directories(dir / "links/empty/deeper");
  fs::create_symlink(big, dir / "links/l1");

  // A single file counts its logical length, 1 byte, not its allocated blocks.
  EXPECT_EQ(FileManager::size(URL::fileURL(one)), 1);
  // A missing path measures 0 instead of failing.
  EXPECT_EQ(FileManager::size(URL::fileURL(dir / "missing")), 0);
  // Hard links count once per name; links and folders' own blocks count nothing.
  std::int64_t expected = 2 * allocated(big) + allocated(small);
  // The total is the same whether or not the URL is marked as a directory, and through
  // directorySize too.
  EXPECT_EQ(FileManager::size(URL::fileURL(dir / "tree", true)), expected);
  EXPECT_EQ(FileManager::directorySize(URL::fileURL(dir / "tree")), expected);
  // links holds only a chain of empty folders and a link, so nothing is counted.
  EXPECT_EQ(FileManager::size(URL::fileURL(dir / "links")), 0);
  EXPECT_EQ(FileManager::size(URL::fileURL(dir / "tree/link")), 0) << "a link is neither file nor folder";

  // With the stop flag already set before the walk starts, the result is 0.
  std::atomic<bool> stop{true};
  EXPECT_EQ(GetDirectorySize((dir / "tree").c_str(), &stop, nullptr), 0);
  int error = 0;
  EXPECT_EQ(GetDirectorySize((dir / "missing").c_str(), nullptr, &error), 0);
}

TEST(FileManagerResources, ListsDirectChildrenWithTheirValuesAndSkipsDSStore) {
  test::TempDir dir;
  dir.writeFile("folder/.DS_Store", 10);
  dir.writeFile("folder/notes.txt", 12);
  dir.writeFile("folder/.hidden", 1);
  dir.makeDir("folder/sub");
  dir.writeFile("folder/sub/deeper", 1);

  auto listed = FileManager::resources(URL::fileURL(dir / "folder"), {URLResourceKey::fileSize, URLResourceKey::isDirectory});
  ASSERT_TRUE(listed.has_value());
  std::map<std::string, URLResource> byName;
  // Keyed by name so the order of the listing does not matter.
  for (auto& r : *listed) byName.emplace(r.resourceValues.name.value_or(""), r);
  // .DS_Store is dropped while .hidden stays, and sub/deeper is absent because only direct
  // children are listed.
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName.at("notes.txt").resourceValues.fileSize, 12);
  EXPECT_EQ(byName.at("notes.txt").resourceValues.isDirectory, false);
  EXPECT_EQ(byName.at("notes.txt").url.path(), dir / "folder/notes.txt");
  EXPECT_TRUE(byName.count(".hidden"));
  EXPECT_EQ(byName.at("sub").resourceValues.isDirectory, true);
  // A folder gets no fileSize even though that key was asked for.
  EXPECT_EQ(byName.at("sub").resourceValues.fileSize, std::nullopt);
  EXPECT_TRUE(byName.at("sub").url.hasDirectoryPath());

  int error = 0;
  // A missing folder gives nullopt and reports ENOENT through the out parameter.
  EXPECT_EQ(FileManager::resources(URL::fileURL(dir / "missing"), {}, &error), std::nullopt);
  EXPECT_EQ(error, ENOENT);
}

TEST(FileManagerResources, AnInterruptedScanGetsNothing) {
  test::TempDir dir;
  dir.writeFile("folder/a", 1000);
  auto context = FileFinderContext::make([](URL) {});
  auto queue = platform::DispatchQueue::makeSerial("test.scan");
  // Binding the context to the queue is what lets FileManager calls made on that queue find it and
  // see its interruption.
  queue->setSpecific(FileFinderContext::contextKey(), context);
  std::optional<std::vector<URLResource>> before, after;
  std::int64_t sizeBefore = -1, sizeAfter = -1;
  queue->sync([&] {
    before = FileManager::resources(URL::fileURL(dir / "folder"), {});
    sizeBefore = FileManager::directorySize(URL::fileURL(dir / "folder"));
  });
  // After the interrupt the same calls still return, but with an empty list and size 0 instead of
  // partial results.
  context->interrupt();
  queue->sync([&] {
    after = FileManager::resources(URL::fileURL(dir / "folder"), {});
    sizeAfter = FileManager::directorySize(URL::fileURL(dir / "folder"));
  });
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->size(), 1u);
  EXPECT_TRUE(after->empty());
  EXPECT_GT(sizeBefore, 0);
  EXPECT_EQ(sizeAfter, 0);
}

TEST(FileManagerTrash, TheTrashPathMatchesOnlyExactly) {
  test::TempDir home;
  platform::Locations::setHome(home.path());
  platform::Locations::setRoot(home.path());  // a macOS-layout root: home/.Trash
  auto trash = FileManager::trashBinPath();
  ASSERT_TRUE(trash.has_value());
  EXPECT_EQ(*trash, home / ".Trash");
  EXPECT_TRUE(FileManager::isTrashBinPath(*trash));
  EXPECT_FALSE(FileManager::isTrashBinPath(*trash + "/"));
  // With the overrides gone, the default locations give a trash path that contains /Trash/files.
  platform::Locations::reset();
  EXPECT_NE(FileManager::trashBinPath()->find("/Trash/files"), std::string::npos);
}

// The privileged fallback is seen by a user who may not read part of a folder: this
// test runs again in a child process as that user (see runMeasuringChild).
TEST(PrivilegedFolderSize, ChildMeasures) {
  // Only runMeasuringChild sets this variable, so in a normal run this test is skipped.
  const char* folder = std::getenv("TW_TEST_MEASURE");
  if (!folder) GTEST_SKIP() << "runs only as the child of the tests below";
  platform::Locations::setRoot(std::getenv("TW_TEST_ROOT"));
  helpertool::setShippedToolPath(std::string(test::helperToolPath()));
  std::int64_t size = FileManager::directorySize(URL::fileURL(folder));
  // The size goes through a file because the child's stdout is sent to /dev/null and its exit
  // status only tells pass from fail.
  std::ofstream(std::getenv("TW_TEST_OUT")) << size;
}

class PrivilegedFolderSizeTest : public ::testing::Test {
 protected:
  // The temporary root is opened to others so user nobody can enter it, data/locked is closed to
  // all but its owner, and result is writable by everyone so the child can write its answer.
  void SetUp() override {
    chmod(root.path().c_str(), 0755);
    root.writeFile("data/open", 20000);
    root.writeFile("data/locked/inside", 50000);
    chmod((root / "data/locked").c_str(), 0700);  // root's own: unreadable for the child
    result = root.writeFile("result", "");
    chmod(result.c_str(), 0666);
  }
  void TearDown() override { platform::Locations::reset(); }

  // Runs ChildMeasures as user 65534 on data/ and returns what it measured.
  std::int64_t runMeasuringChild() {
    // The child is this same test binary, re-run with a filter that selects only ChildMeasures.
    std::string self = platform::currentExecutablePath();
    std::string folder = root / "data";
    int status = test::runAsNobody([&] {
      setenv("TW_TEST_MEASURE", folder.c_str(), 1);
      setenv("TW_TEST_ROOT", root.path().c_str(), 1);
      setenv("TW_TEST_OUT", result.c_str(), 1);
      // Keeps the child's gtest output off this process's stdout.
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      execl(self.c_str(), self.c_str(), "--gtest_filter=PrivilegedFolderSize.ChildMeasures",
            static_cast<char*>(nullptr));
      // Reached only if execl fails; the nonzero status then fails the check below.
      return 127;
    });
    EXPECT_EQ(status, 0);
    std::ifstream in(result);
    // Stays -1 if the result file holds no number, a value no real size can equal.
    std::int64_t size = -1;
    in >> size;
    return size;
  }

  test::TempDir root;
  std::string result;
};

TEST_F(PrivilegedFolderSizeTest, AnUnreadableSubfolderIsMeasuredByTheHelper) {
  // Measured here as root, where data/locked is readable, giving the full total to compare
  // against.
  std::int64_t full = GetDirectorySize((root / "data").c_str(), nullptr, nullptr);  // as root: everything
  // Shows the total includes more than data/open, namely the locked folder's contents.
  ASSERT_GT(full, allocated(root / "data/open"));
  test::RunningHelper helper(root.path(), {test::kNobody});
  // The child cannot read data/locked itself, so matching the full total shows the helper measured
  // that part.
  EXPECT_EQ(runMeasuringChild(), full);
}

TEST_F(PrivilegedFolderSizeTest, WithoutTheHelperTheResultIsZeroNotThePartialTotal) {
  // The helper is on disk but nothing answers, so the locked folder cannot be measured.
  test::installHelperCopy(root.path(), {test::kNobody});  // installed, but not running
  // The child then reports 0, never the partial sum of data/open it could read alone.
  EXPECT_EQ(runMeasuringChild(), 0);
}

// A stop while a folder's size waits for the helper ends the wait at once, however
// long the helper takes; a stop that came before the request sends none.
TEST(PrivilegedFolderSizeStop, AStopDoesNotWaitForTheHelpersWalk) {
  test::TempDir root;
  test::installHelperCopy(root.path());
  // It accepts on the helper's socket but never replies, so only a stop can end the wait.
  test::SilentServer helper(HelperTool::socketPath());  // never answers
  ASSERT_TRUE(helper.listening());
  platform::ScopedVirtualTime time;  // the connection's liveness test never gives up meanwhile
  for (bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "stopped before the request" : "stopped while waiting");
    auto context = FileFinderContext::make([](URL) {});
    if (stopFirst) context->interrupt();
    auto queue = platform::DispatchQueue::makeSerial("measure");
    // The results live in shared pointers captured by value, so the scan block can still write
    // them if it runs past this loop iteration after a timeout.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto size = std::make_shared<std::atomic<std::int64_t>>(-1);
    startScan(context, queue, [returned, size, path = root.path()] {
      size->store(FileManager::privilegedDirectorySize(path));
      returned->store(true);
    });
    if (!stopFirst) {
      // Gives the request time to reach the silent server before the stop arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is out
      context->interrupt();
    }
    const bool inTime = test::waitFor([&] { return returned->load(); }, std::chrono::seconds(5));
    if (!inTime) {  // let the liveness test end the wait, so the test ends
      time->advance(platform::seconds(4));
      test::waitFor([&] { return returned->load(); });
    }
    EXPECT_TRUE(inTime) << "the stop waited for the helper";
    // In both orders the stopped measurement returns 0.
    EXPECT_EQ(size->load(), 0);
  }
  // Clears the tool path and the location overrides, settings shared by the whole process.
  helpertool::setShippedToolPath(std::nullopt);
  platform::Locations::reset();
}

}  // namespace
}  // namespace tw
