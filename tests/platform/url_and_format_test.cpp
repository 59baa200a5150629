/*
 * Checks the platform's value helpers against fixed expectations: URL equality and hashing on the
 * exact string form, its path-component helpers, file-style decimal byte counts, and how Locations
 * and SystemPrograms redirect paths. Locations and SystemPrograms hold global state, so each test
 * that changes it puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/byte_count_formatter.h"
#include "platform/locations.h"
#include "platform/url.h"

using tw::platform::URL;

TEST(URL, EqualityIsOnTheStringForm) {
  EXPECT_EQ(URL::fileURL("/Users/u/a"), URL::fileURL("/Users/u/a"));
  EXPECT_NE(URL::fileURL("/Users/u/a"), URL::fileURL("/Users/u/a/"));
  EXPECT_NE(URL::fileURL("/Users/u/a"), URL::fileURL("/Users/u/A"));
  // Three elements with one duplicate: "/x" and "/x/" are different strings, so the set keeps 2;
  // the set also needs a std::hash<URL> to exist.
  std::unordered_set<URL> set{URL::fileURL("/x"), URL::fileURL("/x/"), URL::fileURL("/x")};
  EXPECT_EQ(set.size(), 2u);
  // The second argument marks a folder, which adds the trailing slash to the raw path.
  EXPECT_EQ(URL::fileURL("/x", true).rawPath(), "/x/");
}

TEST(URL, Components) {
  URL url = URL::fileURL("/Users/u/Pictures/My.Photos.photoslibrary/");
  EXPECT_EQ(url.path(), "/Users/u/Pictures/My.Photos.photoslibrary");
  EXPECT_EQ(url.lastPathComponent(), "My.Photos.photoslibrary");
  EXPECT_EQ(url.pathExtension(), "photoslibrary");
  EXPECT_TRUE(url.hasDirectoryPath());
  EXPECT_EQ(url.deletingLastPathComponent().path(), "/Users/u/Pictures");
  EXPECT_EQ(url.appendingPathComponent("database").path(), "/Users/u/Pictures/My.Photos.photoslibrary/database");
  EXPECT_EQ(URL::fileURL("/").appendingPathComponent("Applications").path(), "/Applications");
  // A name whose only dot leads it has no extension.
  EXPECT_EQ(URL::fileURL("/a/.hidden").pathExtension(), "");
  // Only the last extension goes: "b.tar.gz" becomes "b.tar".
  EXPECT_EQ(URL::fileURL("/a/b.tar.gz").deletingPathExtension().path(), "/a/b.tar");
  EXPECT_EQ(URL::fileURL("/a").absoluteString(), "file:///a");
}

TEST(ByteCountFormatter, FileStyleDecimalUnits) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},
      {1000, "1 KB"},          {1499, "1 KB"},          {1500, "2 KB"},
      {999'499, "999 KB"},     {999'500, "1 MB"},       {1'260'000, "1.3 MB"},
      {10'000'000, "10 MB"},   {1'234'567'890, "1.23 GB"}, {2'000'000'000'000, "2 TB"},
      {-1500, "-2 KB"},
  };
  // The cases pin the rounding: 1499 gives "1 KB" and 1500 gives "2 KB" (half up); 999'500 becomes
  // "1 MB", not "1000 KB"; values under 10 of a unit keep decimals ("1.3 MB", "1.23 GB");
  // negatives keep their sign.
  for (const auto& c : cases) EXPECT_EQ(tw::platform::formatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(Locations, SystemPathsResolveUnderTheRoot) {
  using tw::platform::Locations;
  // The trailing slash of the root must not show up as a doubled slash in the joined paths.
  Locations::setRoot("/tmp/vol/");
  EXPECT_EQ(Locations::system("/Library/Caches"), "/tmp/vol/Library/Caches");
  EXPECT_FALSE(Locations::isLiveRoot());
  Locations::setHome("/tmp/vol/Users/u/");
  EXPECT_EQ(Locations::home(), "/tmp/vol/Users/u");
  EXPECT_EQ(Locations::trashFiles(), "/tmp/vol/Users/u/.Trash");
  // Without the reset, later tests would still resolve under "/tmp/vol".
  Locations::reset();
  EXPECT_EQ(Locations::system("/Applications"), "/Applications");
  tw::platform::SystemPrograms::setOverride("rm", "/opt/fake-rm");
  EXPECT_EQ(tw::platform::SystemPrograms::path("rm"), "/opt/fake-rm");
  // Overrides are global too; clearing them brings back the default "/bin/rm".
  tw::platform::SystemPrograms::clearOverrides();
  EXPECT_EQ(tw::platform::SystemPrograms::path("rm"), "/bin/rm");
}
