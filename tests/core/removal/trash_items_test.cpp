// Removing items of a Trash: the Trash is checked again at removal (swapped for a link
// or for a folder of another user's since it was listed, it is not ours), and an item
// leaves with its record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/removal/tw_file_deleter.h"
#include "platform/trash_folders.h"
#include "tests/core/removal/removal_test_util.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw;
using tw::test::exists;
using tw::test::readAll;
using tw::test::runFileDeleter;
using tw::test::TempDir;

namespace {

// A volume Trash of ours in a top every user may write in.
class VolumeTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    top = dir.makeDir("top");
    ASSERT_EQ(::chmod(top.c_str(), 01777), 0);
    trash = top + "/.Trash-" + std::to_string(::geteuid());
    dir.writeFile(relative("files/item/inner"), "trashed");
    dir.writeFile(relative("files/other"), "trashed too");
    dir.writeFile(relative("info/item.trashinfo"), "[Trash Info]\nPath=/x/item\n");
    dir.writeFile(relative("info/other.trashinfo"), "[Trash Info]\nPath=/x/other\n");
  }
  std::string relative(const std::string& below) const {
    return trash.substr(dir.path().size() + 1) + "/" + below;
  }
  TempDir dir;
  std::string top, trash;
};

}  // namespace

TEST_F(VolumeTrash, AnItemGoesWithItsRecordAndOnlyItsRecord) {
  auto delegate = runFileDeleter({trash + "/files/item/inner"});
  EXPECT_EQ(delegate->deleted.front().second, 0);
  EXPECT_TRUE(exists(trash + "/info/item.trashinfo")) << "something inside an item leaves the item listed";

  delegate = runFileDeleter({trash + "/files/item"});
  EXPECT_EQ(delegate->deleted.front().second, 0);
  EXPECT_FALSE(exists(trash + "/files/item"));
  EXPECT_FALSE(exists(trash + "/info/item.trashinfo"));
  EXPECT_TRUE(exists(trash + "/files/other"));
  EXPECT_TRUE(exists(trash + "/info/other.trashinfo"));
}

TEST_F(VolumeTrash, ATrashSwappedForALinkAfterItWasListedLeadsNowhere) {
  TempDir victim;
  auto precious = victim.writeFile("files/item/inner", "mine");
  victim.writeFile("info/item.trashinfo", "kept");
  // The scan opened and listed the Trash; then another user swaps it for a link.
  auto listed = platform::OpenTrash::open({platform::TrashLocation::Kind::volumeUser, top, ::geteuid()});
  ASSERT_TRUE(listed);
  fs::rename(trash, top + "/moved-away");
  fs::create_directory_symlink(victim.path(), trash);
  auto delegate = runFileDeleter({trash + "/files/item", trash + "/files/item/inner"});
  for (const auto& [path, error] : delegate->deleted) EXPECT_EQ(error, ELOOP) << path;
  EXPECT_EQ(readAll(precious), "mine");
  EXPECT_TRUE(exists(victim / "info/item.trashinfo"));
}

TEST_F(VolumeTrash, ATrashSwappedForAnotherUsersFolderIsNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::rename(trash, top + "/moved-away");
  const std::string planted = trash;
  ASSERT_EQ(test::runAsNobody([&] {
              return ::mkdir(planted.c_str(), 0777) == 0 && ::mkdir((planted + "/files").c_str(), 0777) == 0 &&
                             ::mkdir((planted + "/files/item").c_str(), 0777) == 0
                         ? 0
                         : 1;
            }),
            0);
  auto delegate = runFileDeleter({trash + "/files/item"});
  EXPECT_EQ(delegate->deleted.front().second, EPERM);
  EXPECT_TRUE(exists(trash + "/files/item"));
}
