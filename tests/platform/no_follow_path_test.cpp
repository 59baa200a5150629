// Opening the folders on a path without following a link: refused on the way, the
// last component left to the caller, ".." and relative paths refused.
#include "platform/no_follow_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw::platform;
using tw::test::TempDir;

TEST(NoFollowPath, LinksOnTheWayAreRefusedNeverFollowed) {
  TempDir dir;
  dir.writeFile("real/sub/file", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  std::string name;
  int fd = openParentNoFollow(dir / "real/sub/file", name);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(name, "file");
  ::close(fd);
  for (const std::string& refused : {dir / "link/sub/file", dir / "link/sub"}) {
    EXPECT_EQ(openParentNoFollow(refused, name), -1) << refused;
    EXPECT_EQ(errno, ELOOP) << refused;
  }
  // The last component is not opened: a link there is the caller's to handle as a link.
  fd = openParentNoFollow(dir / "link", name);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(name, "link");
  ::close(fd);
  for (const std::string& refused : {std::string("relative/x"), std::string("/"), dir / "real/../real/sub",
                                     dir / "real/.."}) {
    EXPECT_EQ(openParentNoFollow(refused, name), -1) << refused;
    EXPECT_EQ(errno, EINVAL) << refused;
  }
  const int base = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(openFolderNoFollow(base, "link/sub"), -1);
  EXPECT_EQ(errno, ELOOP);
  fd = openFolderNoFollow(base, "real//./sub/");
  EXPECT_GE(fd, 0);
  ::close(fd);
  ::close(base);
}
