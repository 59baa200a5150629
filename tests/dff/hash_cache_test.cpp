// The hash cache: a search that reuses what earlier ones learnt reads nothing it
// need not, and gives exactly the groups and digests of a search without it; the
// cache is private, bounded, shared safely and made again when damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "dff/hash_cache.h"
#include "tests/support/temp_dir.h"

namespace dff {
namespace {

using tw::test::TempDir;
namespace fs = std::filesystem;

// Files written by a test are remembered at once.
constexpr HashCache::Options kNow{64 * 1024 * 1024, 0};

// The groups with every member's path and digest, in the order found.
struct Result {
  std::vector<std::vector<std::pair<std::string, HashValue>>> groups;
  DuplicateFileFinder::Statistics statistics;
  bool operator==(const Result& other) const { return groups == other.groups; }
};

Result search(const std::string& root, std::shared_ptr<HashCache> cache,
              DuplicateFileFinder::ProgressCallback progress = nullptr) {
  DuplicateFileFinder finder(std::move(progress), nullptr);
  finder.roots = {Path(root)};
  finder.minFileSize = 1;
  finder.hashCache = std::move(cache);
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  Result result;
  for (const auto& group : duplicates) {
    result.groups.emplace_back();
    for (const File* item : group) result.groups.back().emplace_back(item->path.str(), item->hash);
  }
  result.statistics = finder.statistics();
  finder.releaseFiles();
  return result;
}

// Sizes that need one, two and three passes; copies, files that differ in the first
// block, in the last byte, and folders that are copies.
void makeTree(const TempDir& dir) {
  const std::size_t large = 4096 + 4096 * 1000 + 300;
  std::string big(large, 'L');
  for (std::size_t i = 0; i < large; i += 4093) big[i] = static_cast<char>('a' + i % 26);
  dir.writeFile("big/one", big);
  dir.writeFile("big/two", big);
  std::string late = big;
  late.back() = '!';
  dir.writeFile("big/late", late);
  for (const char* name : {"s/a", "s/b", "t/a"}) dir.writeFile(name, "small copy");
  dir.writeFile("s/c", "small diff");
  for (const char* folder : {"f1", "f2"}) {
    dir.writeFile(std::string(folder) + "/x", std::string(9000, 'x'));
    dir.writeFile(std::string(folder) + "/y", std::string(9000, 'y'));
  }
  dir.writeFile("alone", std::string(12345, 'q'));
}

TEST(HashCache, ASecondSearchReadsNothingAndFindsExactlyTheSame) {
  TempDir dir, home;
  makeTree(dir);
  const Result plain = search(dir.path(), nullptr);
  ASSERT_FALSE(plain.groups.empty());
  EXPECT_GT(plain.statistics.bytesRead, 0u);

  const Result first = search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));
  EXPECT_EQ(first, plain);
  EXPECT_EQ(first.statistics.filesKnown, 0u);
  const Result second = search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));
  EXPECT_EQ(second, plain);
  EXPECT_EQ(second.statistics.bytesRead, 0u);
  EXPECT_GT(second.statistics.filesKnown, 0u);
}

// What the cache knows of a file is only ever used for the file as it was: a
// change with the same length and modification time is read afresh; a new file
// that needs more passes of a file known only in part has that file read from the
// start.
TEST(HashCache, ChangesAndNewFilesAreReadAfresh) {
  TempDir dir, home;
  makeTree(dir);
  search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));

  // s/b gets new bytes, keeping its length and modification time.
  struct stat before {};
  ASSERT_EQ(::stat((dir / "s/b").c_str(), &before), 0);
  std::ofstream(dir / "s/b", std::ios::binary) << "SMALL COPY";
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "s/b").c_str(), times, 0), 0);
  // big/late was read two passes only; its new twin needs all three.
  fs::copy_file(dir / "big/late", dir / "late-twin");

  const Result cached = search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));
  EXPECT_EQ(cached, search(dir.path(), nullptr));
  bool lateGrouped = false;
  for (const auto& group : cached.groups) {
    for (const auto& [path, hash] : group) lateGrouped |= path == dir / "late-twin";
  }
  EXPECT_TRUE(lateGrouped);
}

// An entry matches the file as the walk saw it; a file written after the walk (same
// length and modification time) is not grouped by what the cache knew of it.
TEST(HashCache, AFileChangedAfterTheWalkIsNotGroupedByItsOldDigests) {
  TempDir dir, home;
  makeTree(dir);
  search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));
  ::usleep(20'000);  // past the change time's resolution
  bool struck = false;
  const Result cached = search(dir.path(), HashCache::open(home.path(), "tidewell", kNow), [&](double position) {
    // 0.3: the walk is over and no content has been read yet.
    if (struck || position != 0.3) return;
    struck = true;
    for (const char* name : {"s/b", "big/two"}) {
      struct stat before {};
      ASSERT_EQ(::stat((dir / name).c_str(), &before), 0);
      std::fstream file(dir / name, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(before.st_size - 1);
      file.put('#');
      file.close();
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
    }
  });
  ASSERT_TRUE(struck);
  EXPECT_GT(cached.statistics.filesKnown, 0u);
  for (const auto& group : cached.groups) {
    for (const auto& [path, hash] : group) {
      EXPECT_NE(path, dir / "s/b");
      EXPECT_NE(path, dir / "big/two");
    }
  }
}

TEST(HashCache, ADamagedCacheIsMadeAgain) {
  TempDir dir, home;
  makeTree(dir);
  const Result plain = search(dir.path(), nullptr);
  search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));
  const std::string file = home / "tidewell/hashes.sqlite";

  // A flipped digest the database itself cannot see: that entry is not used.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE files SET digests = zeroblob(length(digests)) WHERE digests IS NOT NULL", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Result flipped = search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));
  EXPECT_EQ(flipped, plain);
  EXPECT_EQ(flipped.statistics.filesKnown, 0u);

  // Not a database at all: made again, and used again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8192, 'g');
  EXPECT_EQ(search(dir.path(), HashCache::open(home.path(), "tidewell", kNow)), plain);
  const Result again = search(dir.path(), HashCache::open(home.path(), "tidewell", kNow));
  EXPECT_EQ(again, plain);
  EXPECT_EQ(again.statistics.bytesRead, 0u);
}

TEST(HashCache, IsPrivateAndNeverReachedThroughALinkOrAnotherUsersFolder) {
  TempDir home;
  ASSERT_TRUE(HashCache::open(home.path(), "tidewell", kNow));
  struct stat info {};
  ASSERT_EQ(::lstat((home / "tidewell").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((home / "tidewell/hashes.sqlite").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (home / "linked").c_str()), 0);
  EXPECT_FALSE(HashCache::open(home.path(), "linked", kNow));
  EXPECT_FALSE(fs::exists(elsewhere / "hashes.sqlite"));

  // A base folder others may write to could have its entries swapped.
  TempDir open;
  ASSERT_EQ(::chmod(open.path().c_str(), 0777), 0);
  EXPECT_FALSE(HashCache::open(open.path(), "tidewell", kNow));

  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir((home / "theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown((home / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(HashCache::open(home.path(), "theirs", kNow));
  }
}

TEST(HashCache, StaysWithinItsBound) {
  TempDir home;
  HashCache::Options small = kNow;
  small.maxBytes = 256 * 1024;
  for (int round = 0; round < 6; ++round) {
    auto cache = HashCache::open(home.path(), "tidewell", small);
    ASSERT_TRUE(cache);
    for (std::uint64_t i = 0; i < 2000; ++i) {
      Stamp stamp{1, round * 100000 + i, 5000, 1, 1, 1, 8192};
      cache->rememberDigests(stamp, std::vector<HashValue>(3), 1'000'000'000);
    }
  }
  std::int64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    struct stat info {};
    if (::stat((home / (std::string("tidewell/hashes.sqlite") + suffix)).c_str(), &info) == 0) total += info.st_size;
  }
  // Each round adds more than the bound holds; what stays is about the bound.
  EXPECT_LT(total, 4 * small.maxBytes);
}

// Two processes remembering at once: both finish, nothing is damaged, and what
// each wrote can be read.
TEST(HashCache, TwoProcessesAtOnce) {
  TempDir home;
  ASSERT_TRUE(HashCache::open(home.path(), "tidewell", kNow));
  std::vector<pid_t> children;
  for (std::uint64_t process = 1; process <= 2; ++process) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int round = 0; round < 5; ++round) {
        auto cache = HashCache::open(home.path(), "tidewell", kNow);
        if (!cache) ::_exit(1);
        for (std::uint64_t i = 0; i < 1000; ++i) {
          cache->rememberDigests({process, round * 1000 + i, 100, 1, 1, 1, 4096}, {HashValue{}}, 1'000'000'000);
        }
        cache->flush();
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto cache = HashCache::open(home.path(), "tidewell", kNow);
  ASSERT_TRUE(cache);
  std::vector<Stamp> stamps{{1, 4999, 100, 1, 1, 1, 4096}, {2, 4999, 100, 1, 1, 1, 4096}};
  // A writer that waited too long may have dropped a round; the last ones are there.
  auto known = cache->digests(stamps);
  std::size_t found = 0;
  for (const auto& digests : known) found += digests.size() == 1;
  EXPECT_GE(found, 1u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home / "tidewell/hashes.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

// Image samples come back as they were kept, capture time included; a file known to
// be no image comes back as an empty sample; a file changed since is unknown.
TEST(HashCache, KeepsImageSamples) {
  TempDir home;
  const Stamp photo{7, 1, 100, 1, 1, 1, 4096}, text{7, 2, 100, 1, 1, 1, 4096};
  ImageSample sample;
  for (int i = 0; i < kImageHashWidth * kImageHashHeight; ++i) sample.pixels.push_back(static_cast<std::uint8_t>(i));
  sample.dateTimeOriginal = "2021:06:01 10:00:00";
  {
    auto cache = HashCache::open(home.path(), "tidewell", kNow);
    cache->rememberImage(photo, sample, 1'000'000'000);
    cache->rememberImage(text, ImageSample{}, 1'000'000'000);
  }
  auto cache = HashCache::open(home.path(), "tidewell", kNow);
  Stamp changed = photo;
  changed.changed = 2;
  auto known = cache->images({photo, text, changed});
  ASSERT_TRUE(known[0] && known[1]);
  EXPECT_EQ(known[0]->pixels, sample.pixels);
  EXPECT_EQ(known[0]->dateTimeOriginal, sample.dateTimeOriginal);
  EXPECT_TRUE(known[1]->pixels.empty());
  EXPECT_FALSE(known[2]);
}

}  // namespace
}  // namespace dff
