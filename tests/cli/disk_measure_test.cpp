// The disk space a removal frees, taken from a scan's own walk where that walk saw
// the whole of a plain folder, and measured afresh wherever it could differ.
#include "cli/support/disk_measure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/scan/shared_listings.h"
#include "platform/storage_devices.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using namespace tw::cli;
using platform::URL;

namespace {

std::int64_t walked(const std::string& path) {
  DiskMeasure measure(SizeMeasure::freeable);
  return measure.measureAll({path}).front().bytes;
}

}  // namespace

TEST(ScanFigures, APlainFolderHasTheFigureAFreshWalkGives) {
  test::TempDir dir;
  dir.writeFile("cache/a/x", 70000);
  dir.writeFile("cache/a/deep/er/y", 9000);
  dir.writeFile("cache/b/z", 1);
  dir.writeFile("cache/empty-file", 0);
  dir.makeDir("cache/empty-folder");
  std::filesystem::create_symlink("a/x", dir / "cache/link");

  SharedListings listings;
  listings.size(URL::fileURL(dir / "cache/a"));  // an inner folder measured first is reused
  listings.size(URL::fileURL(dir / "cache"));
  for (const char* folder : {"cache", "cache/a", "cache/a/deep", "cache/empty-folder"}) {
    auto known = listings.plainFolderDiskBytes(dir / folder);
    ASSERT_TRUE(known) << folder;
    EXPECT_EQ(*known, walked(dir / folder)) << folder;
  }
  EXPECT_FALSE(listings.plainFolderDiskBytes(dir / "elsewhere"));
}

TEST(ScanFigures, AFolderWithASecondNameForAFileIsMeasuredAfresh) {
  test::TempDir dir;
  dir.writeFile("cache/kept", 50000);
  dir.makeDir("outside");
  ASSERT_EQ(::link((dir / "cache/kept").c_str(), (dir / "outside/other-name").c_str()), 0);
  dir.writeFile("plain/file", 100);

  SharedListings listings;
  listings.size(URL::fileURL(dir / "cache"));
  listings.size(URL::fileURL(dir.path()));
  EXPECT_FALSE(listings.plainFolderDiskBytes(dir / "cache"));
  EXPECT_FALSE(listings.plainFolderDiskBytes(dir.path()));  // holds it too
  EXPECT_TRUE(listings.plainFolderDiskBytes(dir / "plain"));
}

TEST(ScanFigures, AKnownFigureIsTakenOnlyWhereItCannotDiffer) {
  test::TempDir dir;
  dir.writeFile("alone/x", 40000);
  dir.writeFile("outer/inner/y", 40000);
  dir.writeFile("outer/z", 40000);
  dir.writeFile("file", 40000);
  constexpr std::int64_t marker = 12345;  // no walk gives this
  const KnownFolderBytes known = [=](const std::string&) { return std::optional<std::int64_t>(marker); };

  struct Case {
    SizeMeasure measure;
    std::vector<std::string> paths;
    std::vector<bool> taken;
  };
  const std::vector<Case> cases = {
      {SizeMeasure::freeable, {dir / "alone"}, {true}},
      {SizeMeasure::allocated, {dir / "alone"}, {true}},
      // Lengths are never the disk space the scan kept.
      {SizeMeasure::apparent, {dir / "alone"}, {false}},
      // A folder holding another path of the run, and the one inside it, count each
      // file once only when both are walked.
      {SizeMeasure::freeable, {dir / "outer", dir / "outer/inner"}, {false, false}},
      {SizeMeasure::freeable, {dir / "alone", dir / "alone"}, {false, false}},
      // A file is never a known folder.
      {SizeMeasure::freeable, {dir / "file"}, {false}},
  };
  for (const auto& c : cases) {
    DiskMeasure measure(c.measure);
    measure.useKnownFolderBytes(known);
    const auto results = measure.measureAll(c.paths);
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      EXPECT_EQ(results[i].bytes == marker, c.taken[i]) << c.paths[i] << " measure " << static_cast<int>(c.measure);
    }
  }
}

TEST(ScanFigures, AFolderWithAMountBelowIsWalked) {
  // /dev holds the mounts of pseudo-terminals and shared memory on every Linux system
  // we run on; a scan's walk would have counted what a removal never reaches.
  const bool holdsMount = [] {
    for (const auto& mount : platform::readMountTable()) {
      if (mount.mountPoint.rfind("/dev/", 0) == 0) return true;
    }
    return false;
  }();
  if (!holdsMount) GTEST_SKIP() << "no mount below /dev here";
  DiskMeasure measure(SizeMeasure::allocated);
  measure.useKnownFolderBytes([](const std::string&) { return std::optional<std::int64_t>(12345); });
  EXPECT_NE(measure.measureAll({"/dev"}).front().bytes, 12345);
}
