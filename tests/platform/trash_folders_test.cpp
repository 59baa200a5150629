// The Trash folders: which forms are accepted (real folders of the user's, a sticky
// shared .Trash), what another user can plant in a volume's top and is refused, the
// records removed with items, and how a path is told to lie in a Trash.
#include "platform/trash_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/locations.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw::platform;
using tw::test::TempDir;

namespace {

// A volume's top that every user may write in, as a USB stick's or /dev/shm's often
// is, inside a test folder others may pass through.
class TrashTop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    top = dir.makeDir("top");
    ASSERT_EQ(::chmod(top.c_str(), 01777), 0);
  }
  std::string uid() const { return std::to_string(::geteuid()); }
  // A user Trash of ours with one item and its record.
  void makeUserTrash() {
    dir.writeFile("top/.Trash-" + uid() + "/files/item", "trashed");
    dir.writeFile("top/.Trash-" + uid() + "/info/item.trashinfo", "[Trash Info]\n");
  }
  TrashLocation userTrash() const { return {TrashLocation::Kind::volumeUser, top, ::geteuid()}; }
  TrashLocation sharedTrash() const { return {TrashLocation::Kind::volumeShared, top, ::geteuid()}; }
  // Runs `plant` as another user; false (the test is skipped) when that cannot be done.
  bool asAnotherUser(const std::function<int()>& plant) {
    if (::geteuid() != 0) return false;
    return tw::test::runAsNobody(plant) == 0;
  }

  TempDir dir;
  std::string top;
};

std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd/" + std::to_string(fd))) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace

TEST_F(TrashTop, TheUsersOwnTrashOpensAndListsThroughItsDescriptor) {
  makeUserTrash();
  auto trash = OpenTrash::open(userTrash());
  ASSERT_TRUE(trash) << std::strerror(errno);
  EXPECT_EQ(trash->location().filesPath(), top + "/.Trash-" + uid() + "/files");
  EXPECT_EQ(namesIn(trash->filesFd()), std::vector<std::string>{"item"});
  // Absent forms are simply not there.
  EXPECT_FALSE(OpenTrash::open(sharedTrash()));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(TrashTop, APlantedLinkOrAFolderOfAnotherUserIsNeverUsed) {
  TempDir victim;
  victim.writeFile("files/thesis.txt", "mine");
  // A link in the Trash's place, whoever made it, leads nowhere.
  fs::create_directory_symlink(victim.path(), top + "/.Trash-" + uid());
  EXPECT_FALSE(OpenTrash::open(userTrash()));
  EXPECT_EQ(errno, ELOOP);
  fs::remove(top + "/.Trash-" + uid());
  // So does a link in place of files/.
  dir.makeDir("top/.Trash-" + uid());
  fs::create_directory_symlink(victim / "files", top + "/.Trash-" + uid() + "/files");
  EXPECT_FALSE(OpenTrash::open(userTrash()));
  EXPECT_EQ(errno, ELOOP);
  fs::remove_all(top + "/.Trash-" + uid());
  EXPECT_TRUE(fs::exists(victim / "files/thesis.txt"));

  // A real folder under our name that another user made is theirs, not our Trash.
  const std::string ours = top + "/.Trash-" + uid();  // named before dropping to the other user
  if (!asAnotherUser([&] { return ::mkdir(ours.c_str(), 0777) == 0 && ::mkdir((ours + "/files").c_str(), 0777) == 0 ? 0 : 1; })) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  EXPECT_FALSE(OpenTrash::open(userTrash()));
  EXPECT_EQ(errno, EPERM);
}

TEST_F(TrashTop, ASharedTrashNeedsTheStickyBitAndAFolderOfTheUsersOwn) {
  const std::string shared = dir.makeDir("top/.Trash");
  dir.writeFile("top/.Trash/" + uid() + "/files/item", "trashed");
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  EXPECT_FALSE(OpenTrash::open(sharedTrash())) << "without the sticky bit others may rename our folder";
  EXPECT_EQ(errno, EPERM);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  auto trash = OpenTrash::open(sharedTrash());
  ASSERT_TRUE(trash) << std::strerror(errno);
  EXPECT_EQ(namesIn(trash->filesFd()), std::vector<std::string>{"item"});

  // The shared .Trash itself as a link is refused even when sticky where it leads.
  fs::rename(shared, top + "/real-shared");
  fs::create_directory_symlink(top + "/real-shared", shared);
  EXPECT_FALSE(OpenTrash::open(sharedTrash()));
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(TrashTop, RemovingARecordTouchesThatRecordOnly) {
  makeUserTrash();
  dir.writeFile("top/.Trash-" + uid() + "/info/other.trashinfo", "[Trash Info]\n");
  dir.writeFile("top/.Trash-" + uid() + "/info/item", "not a record");
  auto trash = OpenTrash::open(userTrash());
  ASSERT_TRUE(trash);
  EXPECT_TRUE(trash->removeRecord("item"));
  EXPECT_FALSE(fs::exists(top + "/.Trash-" + uid() + "/info/item.trashinfo"));
  EXPECT_TRUE(fs::exists(top + "/.Trash-" + uid() + "/info/other.trashinfo"));
  EXPECT_TRUE(fs::exists(top + "/.Trash-" + uid() + "/info/item"));
  EXPECT_TRUE(trash->removeRecord("item")) << "no record left is success";
}

TEST(TrashFolders, MemoryAndPseudoFileSystemsHoldNoTrash) {
  for (const char* type : {"tmpfs", "ramfs", "proc", "sysfs", "devtmpfs", "cgroup2"}) EXPECT_FALSE(mayHoldTrash(type)) << type;
  for (const char* type : {"ext4", "btrfs", "xfs", "vfat", "exfat", "ntfs3", "fuseblk", "nfs4"}) {
    EXPECT_TRUE(mayHoldTrash(type)) << type;
  }
}

TEST(TrashFolders, APathIsToldToLieInATrashByItsForm) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    std::string path;
    std::optional<TrashLocation::Kind> kind;
    std::string top, rest;
  };
  const Case cases[] = {
      {"/media/u/stick/.Trash-" + uid + "/files/a b", TrashLocation::Kind::volumeUser, "/media/u/stick", "a b"},
      {"/media/u/stick/.Trash/" + uid + "/files/dir/inner", TrashLocation::Kind::volumeShared, "/media/u/stick",
       "dir/inner"},
      {"/.Trash-" + uid + "/files/x", TrashLocation::Kind::volumeUser, "/", "x"},
      // The outermost Trash on the way owns what lies deeper.
      {"/m/.Trash-" + uid + "/files/copy/.Trash-" + uid + "/files/x", TrashLocation::Kind::volumeUser, "/m",
       "copy/.Trash-" + uid + "/files/x"},
      {"/m/.Trash-" + uid + "/files", std::nullopt, "", ""},          // the items folder itself
      {"/m/.Trash-" + uid + "/info/x.trashinfo", std::nullopt, "", ""},  // records are not items
      {"/m/.Trash-" + uid + "0/files/x", std::nullopt, "", ""},        // another user's number
      {"/m/.Trash/" + uid + "0/files/x", std::nullopt, "", ""},
      {"/home/u/Documents/x", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto found = trashHolding(c.path);
    ASSERT_EQ(found.has_value(), c.kind.has_value()) << c.path;
    if (!found) continue;
    EXPECT_EQ(found->first.kind, *c.kind) << c.path;
    EXPECT_EQ(found->first.top, c.top) << c.path;
    EXPECT_EQ(found->second, c.rest) << c.path;
  }
  auto home = trashHolding(Locations::trashFiles() + "/item");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->first.kind, TrashLocation::Kind::home);
  EXPECT_EQ(home->first.filesPath(), Locations::trashFiles());
}

TEST(TrashFolders, APreparedLinuxTreeKeepsItsHomeTrashInTheDataFolder) {
  TempDir tree;
  tree.writeFile("etc/os-release", "ID=debian\n");
  tree.writeFile("home/u/.local/share/Trash/files/item", "x");
  tree.writeFile("home/u/.local/share/Trash/info/item.trashinfo", "[Trash Info]\n");
  Locations::setRoot(tree.path());
  Locations::setHome(tree / "home/u");
  auto found = trashHolding(tree / "home/u/.local/share/Trash/files/item");
  auto macTrash = trashHolding(tree / "home/u/.Trash/item");
  Locations::reset();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first.kind, TrashLocation::Kind::home);
  EXPECT_EQ(found->first.filesPath(), tree / "home/u/.local/share/Trash/files");
  EXPECT_EQ(found->second, "item");
  EXPECT_FALSE(macTrash);
}
