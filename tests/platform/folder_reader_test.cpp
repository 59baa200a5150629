/*
 * Tests FolderReader, which reads one folder's entries and passes each entry's attributes to a
 * callback, reporting whether it opened the folder, how many entries it had and whether that count
 * reached the given limit. readAll copies each entry into a map by name, so tests can look entries
 * up after the read. The tests cover entry types, sizes, inodes, hard links and devices; counting
 * without examining entries once the limit is reached; and refusing to open a missing folder or a
 * symlink in its place.
 */
#include "platform/folder_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/temp_dir.h"

using namespace tw::platform;
using tw::test::TempDir;

namespace {

std::map<std::string, FolderEntryAttributes> readAll(FolderReader& reader, const std::string& path,
                                                     std::uint64_t limit, FolderReadResult& result) {
  std::map<std::string, FolderEntryAttributes> entries;
  result = reader.read(path, limit, [&](const FolderEntryAttributes& entry, const FolderReadResult&) {
    // The name becomes an owned std::string map key, and the stored copy's name is emptied, so
    // only the key holds it.
    auto copy = entry;
    copy.name = {};
    entries.emplace(std::string(entry.name), copy);
  });
  return entries;
}

}  // namespace

TEST(FolderReader, ReadsTypesSizesAndIdentifiersOfEveryEntry) {
  TempDir dir;
  // Five entries: a 20000-byte file, a folder, a symlink, a hard link to the file and a FIFO.
  dir.writeFile("file.bin", 20000);
  dir.makeDir("sub");
  ASSERT_EQ(::symlink("file.bin", (dir / "link").c_str()), 0);
  ASSERT_EQ(::link((dir / "file.bin").c_str(), (dir / "twin").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

  FolderReader reader;
  FolderReadResult result;
  auto entries = readAll(reader, dir.path(), 100, result);
  EXPECT_TRUE(result.opened);
  EXPECT_FALSE(result.overLimit);
  EXPECT_EQ(result.entryCount, 5u);
  ASSERT_EQ(entries.size(), 5u);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "file.bin").c_str(), &st), 0);
  EXPECT_EQ(entries["file.bin"].type, FolderEntryType::regular);
  // Allocated size comes from the file's 512-byte blocks, not its 20000-byte length.
  EXPECT_EQ(entries["file.bin"].allocatedSize, static_cast<std::uint64_t>(st.st_blocks) * 512);
  EXPECT_EQ(entries["file.bin"].fileIdentifier, st.st_ino);
  // The twin hard link makes two links, and both names report the same inode.
  EXPECT_EQ(entries["file.bin"].linkCount, 2u);
  EXPECT_EQ(entries["twin"].fileIdentifier, st.st_ino);
  EXPECT_EQ(entries["sub"].type, FolderEntryType::directory);
  EXPECT_EQ(entries["link"].type, FolderEntryType::symlink);
  EXPECT_EQ(entries["pipe"].type, FolderEntryType::other);
  EXPECT_FALSE(entries["sub"].isMountRoot);
  EXPECT_EQ(entries["sub"].device, entries["file.bin"].device);
}

TEST(FolderReader, CountsWithoutExaminingAFolderAtTheLimit) {
  TempDir dir;
  // Creates 2000 empty files.
  for (int i = 0; i < 2000; ++i) {
    int fd = ::open((dir / ("n" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(fd);
  }
  FolderReader reader;
  FolderReadResult result;
  auto entries = readAll(reader, dir.path(), 2000, result);
  // With exactly 2000 entries and a limit of 2000, the folder counts as over the limit: the count
  // is still reported, but the callback is never called.
  EXPECT_TRUE(result.overLimit);
  EXPECT_EQ(result.entryCount, 2000u);
  EXPECT_TRUE(entries.empty());
  // One below the limit: every entry, and the reader is reusable.
  entries = readAll(reader, dir.path(), 2001, result);
  EXPECT_FALSE(result.overLimit);
  EXPECT_EQ(entries.size(), 2000u);
}

TEST(FolderReader, MissingFolderOrLinkInItsPlaceIsNotOpened) {
  TempDir dir;
  dir.makeDir("real");
  ASSERT_EQ(::symlink("real", (dir / "alias").c_str()), 0);
  FolderReader reader;
  FolderReadResult result;
  // A missing folder and a symlink to a folder are both left unopened.
  readAll(reader, dir / "absent", 10, result);
  EXPECT_FALSE(result.opened);
  readAll(reader, dir / "alias", 10, result);
  EXPECT_FALSE(result.opened);
  FolderEntryAttributes attributes;
  // readAttributes describes the link itself rather than following it, and fails for a missing
  // path.
  ASSERT_TRUE(FolderReader::readAttributes(dir / "alias", attributes));
  EXPECT_EQ(attributes.type, FolderEntryType::symlink);
  EXPECT_FALSE(FolderReader::readAttributes(dir / "absent", attributes));
}
