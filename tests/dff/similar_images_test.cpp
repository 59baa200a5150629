#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "dff/image_hash.h"

namespace dff {
namespace {

// A hash whose average-hash word 0 is `aBits` and whose first `dBits` difference bits are set.
ImageHashValue hashWith(std::uint64_t aBits, int dBits = 0, std::string date = "") {
  ImageHashValue value;
  for (int i = 0; i < 64; ++i) value.aHash[i] = (aBits >> i) & 1;
  for (int i = 0; i < dBits; ++i) value.dHash[i] = true;
  value.aKey = aBits;
  value.dKey = 0;
  value.date = std::move(date);
  return value;
}

std::uint64_t lowBits(int n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

TEST(ImageSimilarity, ThresholdsByCaptureTimeDistance) {
  struct Case {
    int a, d;
    const char* dateA;
    const char* dateB;
    bool similar;
  };
  const Case cases[] = {
      {5, 40, "", "", true},                    // close enough without dates
      {9, 49, "", "", true},                    // the edges of the first rule
      {10, 10, "", "", false},                  // no dates: nothing else counts
      {9, 50, "", "", false},
      {25, 120, "1000.000000", "1010.000000", true},  // 10 s apart
      {25, 120, "1000.000000", "1200.000000", false}, // 200 s apart
      {19, 99, "1000.000000", "1100.000000", true},   // 100 s apart
      {14, 74, "1000.000000", "1250.000000", true},   // 250 s apart
      {14, 74, "1000.000000", "1300.000000", false},  // 300 s: never
      {25, 120, "1010.000000", "", false},
  };
  for (const auto& c : cases) {
    ImageHashValue a = hashWith(0, 0, c.dateA);
    ImageHashValue b = hashWith(lowBits(c.a), c.d, c.dateB);
    EXPECT_EQ(aHammingDistance(a, b), c.a);
    EXPECT_EQ(dHammingDistance(a, b), c.d);
    EXPECT_EQ(similar(a, b), c.similar) << "A=" << c.a << " D=" << c.d << " dates " << c.dateA << "/" << c.dateB;
  }
}

TEST(ImageSimilarity, HashesPixelsRowByRow) {
  std::vector<std::uint8_t> pixels(18 * 16);
  // Each row falls from left to right; the lower half is brighter than the upper.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 18; ++x) pixels[y * 18 + x] = static_cast<std::uint8_t>((y < 8 ? 0 : 100) + 50 - x);
  }
  ImageHashValue value = hashPixels(pixels.data());
  EXPECT_EQ(value.dHash.count(), 272u);  // every pixel brighter than its right neighbour
  // The mean of the first 256 bytes decides; later pixels beyond 256 are ignored by aHash.
  unsigned sum = 0;
  for (int i = 0; i < 256; ++i) sum += pixels[i];
  for (int i = 0; i < 256; ++i) EXPECT_EQ(value.aHash[i], pixels[i] > sum / 256) << i;
  std::uint64_t key = 0;
  for (int word = 0; word < 4; ++word) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 64; ++b) bits |= std::uint64_t{value.aHash[word * 64 + b]} << b;
    key ^= bits;
  }
  EXPECT_EQ(value.aKey, key);
  // A flat image has no bits at all.
  std::vector<std::uint8_t> flat(18 * 16, 77);
  ImageHashValue none = hashPixels(flat.data());
  EXPECT_TRUE(none.aHash.none());
  EXPECT_TRUE(none.dHash.none());
}

TEST(ImageSimilarity, ParsesExifDatesInTheLocalZone) {
  const char* saved = std::getenv("TZ");
  std::string previous = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(parseExifDate("2020:01:01 00:00:10"), 1577836810.0);
  EXPECT_FALSE(parseExifDate("2020-01-01 00:00:10"));
  EXPECT_FALSE(parseExifDate("2020:13:01 00:00:10"));
  EXPECT_FALSE(parseExifDate("    :  :     :  :  "));
  EXPECT_FALSE(parseExifDate(""));
  if (saved) ::setenv("TZ", previous.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// Three images alone in their tree nodes, walked 1, 2, 3: 1 is like 2 and 2 like 3,
// but 1 not like 3. Image 2 leaves the list with 1's cluster, so 3 stays alone.
TEST(ImageSimilarity, ClustersGreedilyInWalkOrder) {
  File one(Path("/1"), 1), two(Path("/2"), 1), three(Path("/3"), 1);
  ImageTree tree;
  // Keys: 3 < 1 < 2; inserted 1, 2, 3 the tree is 1 with 2 on its right and 3 on its left.
  tree.add(hashWith(0xFC0), &one);   // bits 6..11
  tree.add(hashWith(0xFFF), &two);   // bits 0..11: 6 from image 1
  tree.add(hashWith(0x03F), &three); // bits 0..5: 6 from image 2, 12 from image 1
  std::vector<File*> walk;
  for (auto& node : tree) walk.push_back(node.values.front());
  ASSERT_EQ(walk, (std::vector<File*>{&one, &two, &three}));

  DuplicateFileFinder finder(nullptr, nullptr);
  Groups similarGroups;
  finder.findSimilarFiles(tree, similarGroups);
  ASSERT_EQ(similarGroups.size(), 1u);
  EXPECT_EQ(similarGroups[0], (Group{&one, &two}));
}

TEST(ImageSimilarity, SameBucketStaysTogetherAndStopLeavesNothing) {
  File a(Path("/a"), 1), b(Path("/b"), 1), c(Path("/c"), 1);
  ImageTree tree;
  // Different average hashes with the same key share a node.
  ImageHashValue first = hashWith(0b0011), second = hashWith(0b0011);
  second.aHash[100] = true;
  second.aHash[164] = true;  // same XOR of words
  tree.add(first, &a);
  tree.add(second, &b);
  tree.add(hashWith(lowBits(40)), &c);
  EXPECT_EQ(tree.nodeCount(), 2u);
  DuplicateFileFinder finder(nullptr, nullptr);
  Groups groups;
  finder.findSimilarFiles(tree, groups);
  EXPECT_EQ(groups, (Groups{{&a, &b}}));

  finder.stop();
  Groups none;
  finder.findSimilarFiles(tree, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace dff
