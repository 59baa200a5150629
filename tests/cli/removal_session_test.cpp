// Measuring what a removal frees: each file once, links not followed.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/support/removal_session.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(AllocatedSize, CountsHardLinksOnceAndDoesNotFollowLinks) {
  tw::test::TempDir dir, outside;
  dir.writeFile("tree/a", 10000);
  fs::create_hard_link(dir / "tree/a", dir / "tree/b");
  outside.writeFile("big", 1000000);
  fs::create_symlink(outside / "big", dir / "tree/link");
  fs::create_directory_symlink(outside.path(), dir / "tree/dirlink");
  std::int64_t size = tw::cli::allocatedSize(dir / "tree");
  EXPECT_GE(size, 10000);
  EXPECT_LT(size, 100000);
  EXPECT_EQ(tw::cli::allocatedSize(dir / "missing"), 0);
}
