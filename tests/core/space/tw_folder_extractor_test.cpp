/*
 * Tests how TWFolderElement classifies an lstat record and sizes it, and that a scan context's
 * identifier set starts empty for each scan. They also check that the bulk reader and the plain
 * reader hand one folder over in the same three steps: a batch of folders, a batch of other
 * entries, then a completion call. Both readers leave out a second hard link to an inode they have
 * already seen, and they leave out everything when the context's device number differs from the
 * folder's.
 */
#include "core/space/tw_folder_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

using namespace tw;
using tw::test::TempDir;

TEST(TWFolderElement, KindAndSizeFromAnLstatRecord) {
  struct Case {
    mode_t mode;
    bool folder, special, link, normal;
  };
  // Each type maps to exactly one of the four flags, except the special types, which set only
  // isSpecialFile. A folder alone carries no size.
  for (const Case& c : {Case{S_IFDIR, true, false, false, false}, Case{S_IFREG, false, false, false, true},
                        Case{S_IFLNK, false, false, true, false}, Case{S_IFIFO, false, true, false, false},
                        Case{S_IFCHR, false, true, false, false}, Case{S_IFBLK, false, true, false, false},
                        Case{S_IFSOCK, false, true, false, false}}) {
    struct stat record {};
    // Permission bits are mixed into the mode, so the kind has to come from the type bits alone.
    record.st_mode = c.mode | 0644;
    // st_size stays 0 while st_blocks is 8. The expected size 8 × 512 = 4096 shows that the size
    // is taken from allocated blocks.
    record.st_blocks = 8;
    auto element = TWFolderElement::initWith(record, "/p");
    EXPECT_EQ(element.isFolder, c.folder) << c.mode;
    EXPECT_EQ(element.isSpecialFile, c.special) << c.mode;
    EXPECT_EQ(element.isSymbolicLink, c.link) << c.mode;
    EXPECT_EQ(element.isNormalFile, c.normal) << c.mode;
    EXPECT_EQ(element.size.has_value(), !c.folder) << c.mode;
    if (!c.folder) {
      EXPECT_EQ(*element.size, 4096u);
    }
  }
}

TEST(TWFolderExtractor, ScanContextRecordsIdentifiersOnce) {
  auto context = TWFolderExtractor::setupScanContextWithDeviceNumber(7);
  EXPECT_EQ(context->deviceNumber, 7u);
  // The first query records 42 and gives false. The second query finds it and gives true.
  EXPECT_FALSE(TWFolderExtractor::isAlreadyPresent(42));
  EXPECT_TRUE(TWFolderExtractor::isAlreadyPresent(42));
  // The returned context is dropped, but the call still clears the recorded identifiers.
  TWFolderExtractor::setupScanContextWithDeviceNumber(7);  // a new scan starts empty
  EXPECT_FALSE(TWFolderExtractor::isAlreadyPresent(42));
}

// Both readers sort a folder the same way: folders, then every other entry, seen
// objects and other devices left out.
TEST(TWFolderExtractor, BulkAndPlainReadersAgree) {
  TempDir dir;
  dir.writeFile("f.bin", 3000);
  dir.makeDir("sub");
  ASSERT_EQ(::symlink("f.bin", (dir / "l").c_str()), 0);
  // g.bin shares f.bin's inode, so only one of the two names is delivered.
  ASSERT_EQ(::link((dir / "f.bin").c_str(), (dir / "g.bin").c_str()), 0);
  struct stat root {};
  ASSERT_EQ(::lstat(dir.path().c_str(), &root), 0);
  // Builds the device number with the major number in the high 32 bits and the minor number in the
  // low 32 bits. It has to match the extractor's form, or every entry would be left out the way
  // the device + 1 case shows.
  const std::uint64_t device = (static_cast<std::uint64_t>(major(root.st_dev)) << 32) | minor(root.st_dev);

  using Extract = void (*)(const std::string&, const TWFolderExtractor::ElementsFound&,
                           const TWFolderExtractor::ElementsFound&, const TWFolderExtractor::Completion&,
                           TWScanContext*);
  // Both readers run through the same expectations, one after the other.
  for (Extract extract : {&TWFolderExtractor::extractFolderUsingAttrListMethodWith, &TWFolderExtractor::extractFolderWith}) {
    auto context = TWFolderExtractor::setupScanContextWithDeviceNumber(device);
    std::vector<std::string> order;
    std::size_t folders = 0, files = 0;
    std::uint64_t fileBytes = 0;
    extract(
        dir.path(),
        [&](std::vector<TWFolderElement>&& found) {
          order.push_back("folders");
          folders = found.size();
        },
        [&](std::vector<TWFolderElement>&& found) {
          order.push_back("files");
          files = found.size();
          // An element without a size adds nothing to the total.
          for (auto& e : found) fileBytes += e.size.value_or(0);
        },
        [&](std::optional<TWFolderElement> estimate) {
          order.push_back("completion");
          EXPECT_FALSE(estimate);
        },
        context.get());
    EXPECT_EQ(order, (std::vector<std::string>{"folders", "files", "completion"}));
    EXPECT_EQ(folders, 1u);
    // Two entries come back: f.bin or g.bin, plus the symlink l. The folder sub comes back in the
    // folders batch.
    EXPECT_EQ(files, 2u);  // the file once, and the link
    struct stat st {};
    ::lstat((dir / "f.bin").c_str(), &st);
    struct stat ls {};
    ::lstat((dir / "l").c_str(), &ls);
    // The link's own blocks count, and the hard-linked data counts once: (f.bin blocks + l blocks)
    // × 512.
    EXPECT_EQ(fileBytes, static_cast<std::uint64_t>(st.st_blocks + ls.st_blocks) * 512);

    // On another device number, everything is left out.
    auto elsewhere = TWFolderExtractor::setupScanContextWithDeviceNumber(device + 1);
    std::size_t any = 0;
    extract(dir.path(), [&](std::vector<TWFolderElement>&& f) { any += f.size(); },
            [&](std::vector<TWFolderElement>&& f) { any += f.size(); }, nullptr, elsewhere.get());
    EXPECT_EQ(any, 0u);
  }
}
