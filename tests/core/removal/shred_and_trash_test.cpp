// Shredding (overwrite then unlink, hard links, links and holes spared, a stop heard
// between chunks) and moving to the
// Trash (the freedesktop home Trash, and home/.Trash under a prepared root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/removal/shred_file.h"
#include "core/removal/tree_removal.h"
#include "core/removal/tw_file_deleter.h"
#include "platform/file_overwrite.h"
#include "platform/locations.h"
#include "platform/trash.h"
#include "tests/core/removal/removal_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw;
using tw::test::exists;
using tw::test::readAll;
using tw::test::runFileDeleter;
using tw::test::TempDir;

namespace {

const std::string kPattern = "TIDEWELL-SHRED-PATTERN-0123456789";

std::string patternOfSize(std::size_t size) {
  std::string content;
  while (content.size() < size) content += kPattern;
  return content;
}

// The freedesktop home Trash of this test process: GLib reads HOME and XDG_DATA_HOME
// once, so every test of the process shares one folder, emptied when the process ends.
// HOME is set too: an item goes to the home Trash only when it lies on the home
// folder's file system, wherever the machine's own home lies.
const std::string& dataHome() {
  static const std::string path = [] {
    std::string pattern = (fs::temp_directory_path() / "tidewell-trash-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    setenv("HOME", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(std::getenv("XDG_DATA_HOME"), ec);
    });
    return pattern;
  }();
  return path;
}

std::string readFD(int fd) {
  std::string content;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
  return content;
}

}  // namespace

TEST(Shredding, FilesAreOverwrittenBeforeTheyAreUnlinked) {
  TempDir dir;
  auto file = dir.writeFile("tree/secret", patternOfSize(10000));
  int fd = open(file.c_str(), O_RDONLY);  // keeps the data reachable after the unlink
  ASSERT_GE(fd, 0);
  auto delegate = runFileDeleter({dir / "tree"}, /*shred=*/true);
  EXPECT_EQ(delegate->deleted.front().second, 0);
  EXPECT_FALSE(exists(dir / "tree"));
  std::string after = readFD(fd);
  close(fd);
  EXPECT_GE(after.size(), 10000u);
  EXPECT_EQ(after.find(kPattern), std::string::npos);
}

TEST(Shredding, HardLinkedFilesAndLinkTargetsAreNotOverwritten) {
  TempDir dir, outside;
  auto shared = dir.writeFile("tree/shared", patternOfSize(100));
  fs::create_hard_link(shared, outside / "other-name");
  auto target = outside.writeFile("target", patternOfSize(100));
  fs::create_symlink(target, dir / "tree/link");
  fs::create_symlink(target, dir / "toplink");
  EXPECT_TRUE(ShredFile(dir / "tree"));
  EXPECT_TRUE(ShredFile(dir / "toplink"));
  EXPECT_FALSE(exists(dir / "tree"));
  EXPECT_FALSE(exists(dir / "toplink"));
  EXPECT_EQ(readAll(outside / "other-name"), patternOfSize(100));
  EXPECT_EQ(readAll(target), patternOfSize(100));
}

TEST(Shredding, AStopIsHeardBetweenChunksOfALargeFile) {
  // Checked before each chunk: stopped after the first one, the file stays with that
  // chunk overwritten and the rest untouched, instead of the stop waiting for every pass.
  TempDir dir;
  const std::size_t chunk = platform::kOverwriteChunk;
  const std::string original = patternOfSize(8 * chunk);
  auto file = dir.writeFile("tree/big", original);
  bool reported = false;
  int checksAfterReport = 0;
  removal::RemovalOptions options;
  options.shred = true;
  options.onEntry = [&](const std::string& path) { reported |= path == file; };
  // The step's own check, the first chunk's, then the stop.
  options.shouldContinue = [&] { return !reported || ++checksAfterReport < 3; };
  int error = 0;
  EXPECT_EQ(removal::removePath(dir / "tree", options, &error), removal::RemovalResult::interrupted);
  const std::string after = readAll(file);
  ASSERT_EQ(after.size(), original.size());
  EXPECT_NE(after.substr(0, chunk), original.substr(0, chunk)) << "the first chunk is overwritten";
  EXPECT_TRUE(after.substr(chunk) == original.substr(chunk)) << "nothing is written after the stop";
}

TEST(Shredding, OnlyTheDataOfASparseFileIsOverwritten) {
  // A file claiming a huge size over a hole: filling the hole three times would write
  // what it claims, not what it holds.
  TempDir dir;
  std::string path = dir / "sparse";
  constexpr off_t kHole = 256 << 20;
  const std::string data = patternOfSize(4096);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), kHole), static_cast<ssize_t>(data.size()));
  fsync(fd);
  struct stat before {};
  fstat(fd, &before);
  EXPECT_TRUE(ShredFile(path));
  EXPECT_FALSE(exists(path));
  struct stat after {};
  fstat(fd, &after);  // the descriptor still reaches the shredded inode
  EXPECT_LE(after.st_blocks, before.st_blocks + 16) << "holes were filled";
  std::string head(data.size(), '\0'), tail(data.size(), '\0');
  pread(fd, head.data(), head.size(), 0);
  pread(fd, tail.data(), tail.size(), kHole);
  close(fd);
  EXPECT_NE(head, data);
  EXPECT_NE(tail, data);
}

TEST(Shredding, ShredFileWithCompletionAnswersOnTheMainQueue) {
  TempDir dir;
  auto file = dir.writeFile("f", patternOfSize(64));
  std::optional<bool> result;
  bool onMain = false;
  shredFile(file, [&](bool ok) {
    result = ok;
    onMain = platform::MainQueue::isMainThread();
  });
  ASSERT_TRUE(test::runMainUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(exists(file));

  result.reset();
  shredFile("relative/path", [&](bool ok) { result = ok; });
  ASSERT_TRUE(test::runMainUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
}

TEST(Trash, ItemsGoToTheHomeTrashWithTrashInfoAndUniqueNames) {
  const std::string& home = dataHome();
  TempDir dir;
  auto first = dir.writeFile("a/report 100%.txt", "one");
  auto second = dir.writeFile("b/report 100%.txt", "two");
  auto folder = dir.writeFile("c/folder/inside", "three");
  auto delegate = runFileDeleter({first, second, dir / "c/folder"}, /*shred=*/true, /*trash=*/true);
  for (const auto& [path, error] : delegate->deleted) EXPECT_EQ(error, 0) << path;
  EXPECT_FALSE(exists(first) || exists(second) || exists(dir / "c/folder"));

  std::vector<std::string> infos;
  for (const auto& entry : fs::directory_iterator(home + "/Trash/info")) infos.push_back(entry.path().string());
  ASSERT_EQ(infos.size(), 3u);
  int reports = 0;
  for (const auto& info : infos) {
    std::string text = readAll(info);
    EXPECT_EQ(text.rfind("[Trash Info]\n", 0), 0u) << text;
    EXPECT_NE(text.find("DeletionDate="), std::string::npos);
    if (text.find("Path=" + dir.path() + "/a/report%20100%25.txt") != std::string::npos) ++reports;
    std::string name = fs::path(info).stem().string();
    EXPECT_TRUE(exists(home + "/Trash/files/" + name)) << name;
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(readAll(home + "/Trash/files/folder/inside"), "three");
}

TEST(Trash, APreparedRootUsesTheHomeDotTrash) {
  TempDir root;
  auto home = root.makeDir("Users/ann");
  platform::Locations::setRoot(root.path());
  platform::Locations::setHome(home);
  auto first = root.writeFile("Users/ann/Documents/notes.txt", "1");
  auto second = root.writeFile("Users/ann/Desktop/notes.txt", "2");
  auto delegate = runFileDeleter({first, second, root / "Users/ann/missing"}, false, true);
  platform::Locations::reset();
  ASSERT_EQ(delegate->deleted.size(), 3u);
  EXPECT_EQ(delegate->deleted[0].second, ENOENT);
  EXPECT_EQ(readAll(home + "/.Trash/notes.txt"), "2");
  EXPECT_EQ(readAll(home + "/.Trash/notes 2.txt"), "1");
}

TEST(Trash, AFullVolumeOfItsOwnLeavesTheItemInPlaceAndRoomLetsItGo) {
  // An item on another file system goes to that volume's own Trash folder, never
  // copied to the home one. With the volume full, the move fails and nothing is lost.
  dataHome();
  TempDir dir;
  std::string image = dir / "volume.img", volume = dir.makeDir("volume");
  std::string make = "truncate -s 2M '" + image + "' && /usr/sbin/mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1 && " +
                     "mount -o loop '" + image + "' '" + volume + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop volume here";
  struct Unmount {
    std::string at;
    ~Unmount() { [[maybe_unused]] int rc = std::system(("umount '" + at + "'").c_str()); }
  } unmount{volume};
  auto item = volume + "/kept";
  { std::ofstream(item) << "important"; }
  std::string fill = "dd if=/dev/zero of='" + volume + "/fill' bs=4k 2>/dev/null; sync";
  [[maybe_unused]] int rc = std::system(fill.c_str());
  auto full = runFileDeleter({item}, false, true);
  ASSERT_EQ(full->deleted.size(), 1u);
  EXPECT_NE(full->deleted[0].second, 0);
  EXPECT_EQ(readAll(item), "important");

  fs::remove(volume + "/fill");
  auto roomy = runFileDeleter({item}, false, true);
  ASSERT_EQ(roomy->deleted.size(), 1u);
  EXPECT_EQ(roomy->deleted[0].second, 0);
  std::string trash = volume + "/.Trash-" + std::to_string(geteuid());
  EXPECT_EQ(readAll(trash + "/files/kept"), "important");
  std::string info = readAll(trash + "/info/kept.trashinfo");
  EXPECT_NE(info.find("Path=kept\n"), std::string::npos) << info;
  EXPECT_FALSE(exists(dataHome() + "/Trash/files/kept"));
}
