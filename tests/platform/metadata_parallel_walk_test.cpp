/*
 * Tests parallelWalk and measureTree on real temporary trees. Each walk test records the
 * callback's entries in a Visits map, keyed by path relative to the temp root, and then compares
 * their kinds and visit counts with an expected set. The callback's return value, descend or skip,
 * decides whether a folder is entered. The tests cover symlinks that are not followed, entries
 * that vanish, folders that cannot be read, a walk cancelled before it starts, hard links counted
 * once in size totals, and staying on the root's mount.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/parallel_walk.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/temp_dir.h"

using namespace tw::platform;
using tw::test::TempDir;

namespace {

// Every visited path (relative to `root`) with its kind, and how often it was seen.
struct Visits {
  // Guards `seen`, because the first test walks with four threads and the callback can run on any
  // of them.
  std::mutex mutex;
  // Maps a relative path to its last reported kind and a visit count; a count above 1 means the
  // path was visited twice.
  std::map<std::string, std::pair<EntryKind, int>> seen;

  void record(const std::string& root, const WalkEntry& entry) {
    std::lock_guard lock(mutex);
    // Cuts off the root plus one separator. With root "/t/x" and path "/t/x/a/b" this gives "a/b".
    // operator[] inserts a zeroed slot on first sight.
    auto& slot = seen[entry.path().substr(root.size() + 1)];
    slot.first = entry.status.kind;
    ++slot.second;
  }
};

}  // namespace

// Builds deep nesting, a name with a newline, a name with raw high bytes, a symlink loop, a link
// back to the root, and a wide folder of 300 files.
TEST(ParallelWalk, VisitsEachNameOnceWithoutFollowingLinks) {
  TempDir tmp;
  tmp.writeFile("a/b/c/deep.txt", 10);
  tmp.writeFile("a/sibling.bin", 3);
  tmp.writeFile("line\nbreak", 1);
  tmp.writeFile("bad\xff\xfe" "name", 2);
  tmp.writeFile("skipped/inside.txt", 1);
  ASSERT_EQ(::symlink("..", (tmp / "a/b/up").c_str()), 0);         // a loop if followed
  // An absolute link to the temp root itself; it must be reported as a symlink and never walked
  // into.
  ASSERT_EQ(::symlink(tmp.path().c_str(), (tmp / "root-link").c_str()), 0);
  for (int i = 0; i < 300; ++i) tmp.writeFile("wide/f" + std::to_string(i), 1);

  Visits visits;
  ParallelWalkOptions options;
  options.threads = 4;
  // The root is passed with a trailing slash, yet record() strips exactly root plus one character,
  // so the test expects entry paths without a doubled separator.
  parallelWalk({tmp.path() + "/"}, [&](const WalkEntry& entry) {
    visits.record(tmp.path(), entry);
    // The folder named skipped is itself visited, but skip keeps "skipped/inside.txt" out of the
    // results.
    return entry.name == "skipped" ? WalkDecision::skip : WalkDecision::descend;
  }, options);

  // The 11 names here plus the 300 wide files make 311; nothing appears beneath a/b/up or
  // root-link.
  std::map<std::string, EntryKind> expected = {
      {"a", EntryKind::directory},       {"a/b", EntryKind::directory},    {"a/b/c", EntryKind::directory},
      {"a/b/c/deep.txt", EntryKind::regular}, {"a/sibling.bin", EntryKind::regular},
      {"a/b/up", EntryKind::symlink},    {"root-link", EntryKind::symlink}, {"line\nbreak", EntryKind::regular},
      {"bad\xff\xfe" "name", EntryKind::regular}, {"skipped", EntryKind::directory},
      {"wide", EntryKind::directory},
  };
  for (int i = 0; i < 300; ++i) expected["wide/f" + std::to_string(i)] = EntryKind::regular;

  // Equal size plus a found lookup for every expected path means no extra path was visited.
  ASSERT_EQ(visits.seen.size(), expected.size());
  for (const auto& [path, kind] : expected) {
    auto it = visits.seen.find(path);
    ASSERT_NE(it, visits.seen.end()) << path;
    EXPECT_EQ(it->second.first, kind) << path;
    EXPECT_EQ(it->second.second, 1) << path;
  }
}

TEST(ParallelWalk, SkipsEntriesThatVanishAndFoldersItCannotRead) {
  if (!tw::test::asOrdinaryUser()) return;  // root reads every folder
  TempDir tmp;
  // The callback deletes the other three files of v when it sees whichever one comes first.
  for (const char* name : {"v/one", "v/two", "v/three", "v/four"}) tmp.writeFile(name, 1);
  tmp.writeFile("locked/secret", 1);
  ::chmod((tmp / "locked").c_str(), 0);

  // The first entry seen in v removes the others, which the folder listing has
  // already named: they must be passed over, not reported with stale data.
  Visits visits;
  std::string first;
  parallelWalk({tmp.path()}, [&](const WalkEntry& entry) {
    visits.record(tmp.path(), entry);
    // `first` being empty limits the deletion to the first entry listed in v.
    if (entry.directoryPath == tmp / "v" && first.empty()) {
      first = std::string(entry.name);
      for (const char* name : {"one", "two", "three", "four"}) {
        if (name != first) ::unlink((tmp / "v/" + name).c_str());
      }
    }
    return WalkDecision::descend;
  });
  int inV = 0;
  // rfind at position 0 acts as a prefix test for "v/"; only the surviving file should be counted.
  for (const auto& [path, seen] : visits.seen) inV += path.rfind("v/", 0) == 0 ? 1 : 0;
  EXPECT_EQ(inV, 1);
  EXPECT_EQ(visits.seen.count("v/" + first), 1u);
  // The unreadable folder is reported as an entry, but nothing inside it is.
  EXPECT_EQ(visits.seen.count("locked"), 1u);
  EXPECT_EQ(visits.seen.count("locked/secret"), 0u);
}

TEST(ParallelWalk, CancelledWalkEndsWithoutVisiting) {
  TempDir tmp;
  tmp.writeFile("a/b", 1);
  // Set before the call, so the walk must not invoke the callback at all.
  std::atomic<bool> cancelled{true};
  ParallelWalkOptions options;
  options.cancelled = &cancelled;
  int visited = 0;
  parallelWalk({tmp.path()}, [&](const WalkEntry&) {
    ++visited;
    return WalkDecision::descend;
  }, options);
  EXPECT_EQ(visited, 0);
  // A missing root and a plain-file root give nothing to walk, so not even the roots reach the
  // callback.
  parallelWalk({tmp / "missing", tmp / "a/b"}, [&](const WalkEntry&) {  // no folder to walk
    ++visited;
    return WalkDecision::descend;
  });
  EXPECT_EQ(visited, 0);
}

TEST(ParallelWalk, MeasureTreeCountsEachInodeOnceAndLinksByTheirOwnSize) {
  TempDir tmp;
  tmp.writeFile("Pkg.app/Contents/MacOS/tool", 4000);
  tmp.writeFile("Pkg.app/Contents/Info.plist", 500);
  // Same inode as tool, so its 4000 bytes must not be added a second time.
  ASSERT_EQ(::link((tmp / "Pkg.app/Contents/MacOS/tool").c_str(), (tmp / "Pkg.app/Contents/tool-again").c_str()), 0);
  ASSERT_EQ(::symlink("MacOS/tool", (tmp / "Pkg.app/Contents/alias").c_str()), 0);  // 10 bytes
  tmp.writeFile("outside", 100000);

  TreeTotals totals = measureTree(tmp / "Pkg.app");
  // tool counts once for 4000, Info.plist adds 500, and the symlink adds its own 10-byte target
  // text, giving 4510; folders add nothing.
  EXPECT_EQ(totals.logicalSize, 4000 + 500 + 10);
  EXPECT_EQ(totals.entryCount, 6);  // Contents, MacOS, tool, Info.plist, tool-again, alias
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "Pkg.app").c_str(), &st), 0);
  // allocatedSize must cover at least the root folder's own blocks (st_blocks counts 512-byte
  // units) plus 4096 more.
  EXPECT_GE(totals.allocatedSize, static_cast<std::int64_t>(st.st_blocks) * 512 + 4096);

  EXPECT_EQ(measureTree(tmp / "outside").entryCount, 0);  // not a folder
  // A missing path measures as zero rather than failing.
  EXPECT_EQ(measureTree(tmp / "missing").logicalSize, 0);

  std::atomic<bool> cancelled{true};
  EXPECT_EQ(measureTree(tmp / "Pkg.app", &cancelled).entryCount, 0);  // a stopped measurement reads nothing
}

// A file system mounted inside the tree is not entered, whether the kernel tells
// mounts apart by their id or only by device numbers and file handles.
TEST(ParallelWalk, StaysOnTheRootsMountWithAndWithoutTheKernelsMountId) {
  TempDir tmp;
  tmp.writeFile("plain/deeper/a", 1);
  tmp.makeDir("mnt");
  // Without permission to mount, the test is skipped instead of failing.
  if (::mount("tidewell-test", (tmp / "mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  tmp.writeFile("mnt/inside", 1);
  // The second pass forces the fallback that compares device numbers and file handles.
  for (bool ignoreMountId : {false, true}) {
    tw::platform::testing::setIgnoreStatxMountId(ignoreMountId);
    Visits visits;
    parallelWalk({tmp.path()}, [&](const WalkEntry& entry) {
      visits.record(tmp.path(), entry);
      return WalkDecision::descend;
    });
    EXPECT_TRUE(visits.seen.count("plain/deeper/a")) << ignoreMountId;
    // The mount point is reported as an entry of the outer file system but is not entered.
    EXPECT_TRUE(visits.seen.count("mnt")) << ignoreMountId;
    EXPECT_FALSE(visits.seen.count("mnt/inside")) << ignoreMountId;
    // plain, deeper, a and mnt make four; the root is not counted and mnt/inside is excluded.
    EXPECT_EQ(measureTree(tmp.path()).entryCount, 4) << ignoreMountId;  // plain, deeper, a, mnt
  }
  // Reset so that later tests use the mount id again; MNT_DETACH unmounts lazily even if the mount
  // is still busy.
  tw::platform::testing::setIgnoreStatxMountId(false);
  ::umount2((tmp / "mnt").c_str(), MNT_DETACH);
}
