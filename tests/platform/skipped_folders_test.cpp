#include "platform/skipped_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/parallel_walk.h"
#include "tests/support/temp_dir.h"

using namespace tw::platform;

TEST(SkippedFolders, TheWalkNotesAFolderWhosePathIsTooLongAndOnlyWhileALogLives) {
  tw::test::TempDir tmp;
  // Folders nested until the full path passes the system's limit.
  const std::string name(200, 'd');
  int fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int levels = 24;
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);

  auto walk = [&] {
    parallelWalk({tmp.path()}, [](const WalkEntry&) { return WalkDecision::descend; });
  };
  walk();  // no log: nothing is kept
  std::vector<SkippedFolder> skipped;
  {
    SkippedFolderLog log;
    walk();
    skipped = log.folders();
  }
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].error, ENAMETOOLONG);
  EXPECT_GT(skipped[0].path.size(), 4096u);

  // Notes from several threads at once, and after the log ended.
  {
    SkippedFolderLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) noteSkippedFolder("/f" + std::to_string(t * 100 + i), EACCES);
        noteSkippedFolder("/vanished", ENOENT);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(log.count(), 400u);
  }
  noteSkippedFolder("/later", EACCES);

  // Remove the deep tree one level at a time (its full path is too long for one call).
  for (int depth = levels; depth > 0; --depth) {
    int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < depth - 1; ++level) {
      int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(dir);
      dir = next;
    }
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    ::close(dir);
  }
}
