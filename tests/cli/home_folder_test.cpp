/*
 * Checks how resolveHomeFolder picks a home folder from CommonOptions. An explicit home wins and
 * comes back absolute, with no "./" or trailing slash. Under a root, the result is the single user
 * folder if there is one, and otherwise the root itself. With neither a root nor a home, the
 * result is the absolute form of the process's HOME.
 */
#include "cli/support/home_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

using namespace tw::cli;
using tw::test::TempDir;

TEST(HomeFolder, ExplicitHomeWinsAndIsMadeAbsolute) {
  TempDir tmp;
  tmp.makeDir("elsewhere");
  CommonOptions options;
  options.root = tmp.path();
  // The trailing "./" and slash are expected to be normalised away.
  options.home = tmp / "elsewhere/./";
  EXPECT_EQ(resolveHomeFolder(options), tmp / "elsewhere");

  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // The relative home below resolves against this working directory. The old directory is restored
  // before any EXPECT, so a failed check cannot leave the process inside the temporary folder.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  options.home = "elsewhere";
  std::string relative = resolveHomeFolder(options);
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(relative, tmp / "elsewhere");
}

TEST(HomeFolder, UnderARootTheOnlyUserFolderElseTheRootItself) {
  TempDir single;
  single.makeDir("Users/alice");
  single.makeDir("Users/Shared");
  single.makeDir("Users/.hidden");
  CommonOptions options;
  options.root = single.path() + "/";
  // Shared and the dot-named folder are not counted, so alice is the only user. The root's
  // trailing slash does not show in the result.
  EXPECT_EQ(resolveHomeFolder(options), single / "Users/alice");

  TempDir several;
  several.makeDir("Users/alice");
  several.makeDir("Users/bob");
  options.root = several.path();
  EXPECT_EQ(resolveHomeFolder(options), several.path());

  TempDir bare;
  options.root = bare.path();
  EXPECT_EQ(resolveHomeFolder(options), bare.path());

  // A Linux tree keeps its users under home/; a Users folder, when there is one, wins.
  TempDir linuxTree;
  linuxTree.makeDir("home/alex");
  // The os-release file marks the tree as Linux, so home/ is searched for the single user.
  linuxTree.writeFile("etc/os-release", "ID=debian\n");
  options.root = linuxTree.path();
  EXPECT_EQ(resolveHomeFolder(options), linuxTree / "home/alex");
  linuxTree.makeDir("Users");
  EXPECT_EQ(resolveHomeFolder(options), linuxTree.path());
}

TEST(HomeFolder, WithoutRootOrHomeItIsTheUsersHome) {
  CommonOptions options;
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  EXPECT_EQ(resolveHomeFolder(options), absolutePath(home));
}
