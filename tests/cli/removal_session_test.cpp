// Measuring what a removal frees: allocated blocks, each file once, nothing for data
// another name outside keeps, links not followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>

#include "cli/support/disk_measure.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using tw::cli::DiskMeasure;
using tw::cli::SizeMeasure;

namespace {

std::int64_t allocated(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

}  // namespace

TEST(FreeableMeasure, CountsWhatRemovingThePathsFrees) {
  tw::test::TempDir dir, outside;
  const std::string a = dir.writeFile("tree/a", 10000);
  fs::create_hard_link(a, dir / "tree/a2");               // both names go: the data is freed once
  const std::string kept = dir.writeFile("kept", 20000);
  fs::create_hard_link(kept, outside / "other-name");     // a name outside keeps the data
  fs::create_symlink(outside / "other-name", dir / "tree/link");
  const std::string sparse = dir / "sparse.img";
  int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, 1'000'000'000), 0);
  ::close(fd);

  auto results = DiskMeasure(SizeMeasure::freeable).measureAll({dir / "tree", kept, sparse, dir / "missing"});
  ASSERT_EQ(results.size(), 4u);
  const std::int64_t folders = allocated(dir / "tree");
  EXPECT_EQ(results[0].bytes, folders + allocated(a) + allocated(dir / "tree/link"));
  EXPECT_FALSE(results[0].keptByOtherName);
  EXPECT_EQ(results[1].bytes, 0);  // the data stays with the other name
  EXPECT_TRUE(results[1].keptByOtherName);
  EXPECT_EQ(results[2].bytes, allocated(sparse));  // blocks, not the length
  EXPECT_LT(results[2].bytes, 1'000'000);
  EXPECT_NE(results[3].error, 0);

  // Both names of `kept` in one run: freed, once.
  auto both = DiskMeasure(SizeMeasure::freeable).measureAll({kept, outside / "other-name"});
  EXPECT_EQ(both[0].bytes + both[1].bytes, allocated(kept));
  EXPECT_FALSE(both[0].keptByOtherName);
  // As `size` counts room: the file once, whoever else names it.
  EXPECT_EQ(DiskMeasure(SizeMeasure::allocated).measureAll({kept})[0].bytes, allocated(kept));
}
