// Commands given a prepared volume by a relative --root, as the README prints them
// ("uninstall --root build/sample-volume ID"): every path found is absolute, the
// exclusions hold, and the uninstall removes the bundle and its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/cli/tool_runner.h"
#include "tests/support/app_bundle.h"
#include "tests/support/temp_dir.h"

using tw::test::runTidewell;
using tw::test::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// lstat tests the name itself, so a leftover symlink counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Only the working folder is set, and the relative "build/vol" root is resolved against it: the
// temporary folder.
tw::test::ToolRunOptions inFolder(const std::string& folder) {
  tw::test::ToolRunOptions options;
  options.workingFolder = folder;
  return options;
}

}  // namespace

TEST(RelativeRoot, JunkFindsAbsolutePathsAndKeepsTheExclusions) {
  TempDir dir;
  dir.writeFile("build/vol/Library/Caches/Shared/keep/x", 5);
  dir.writeFile("build/vol/Library/Caches/Shared/spare", 5);
  dir.makeDir("build/vol/Users/u");
  // The exclusion is given as a path on the volume, not under the temporary folder. The expected
  // result shows it applies inside the root, so keep/x is left out.
  auto run = runTidewell({"junk", "--root", "build/vol", "--only", "systemCaches", "--exclude",
                          "/Library/Caches/Shared/keep", "--json"},
                         inFolder(dir.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json json = Json::parse(run.out);
  std::vector<std::string> found;
  for (const auto& item : json["systemCaches"]) found.push_back(item["path"]);
  // Both checks meet here: a path left relative would read "build/vol/..." and not match, and a
  // failed exclusion would add keep/x.
  EXPECT_EQ(found, std::vector<std::string>{dir / "build/vol/Library/Caches/Shared/spare"}) << run.out << run.err;
}

TEST(RelativeRoot, UninstallRemovesTheBundleAndItsFiles) {
  TempDir dir;
  tw::test::writeAppBundle(dir, "build/vol/Applications/Editor.app", "com.example.Editor", "Editor");
  dir.writeFile("build/vol/Users/u/Library/Caches/com.example.Editor/Cache.db", 50);
  dir.writeFile("build/vol/Users/u/Library/Preferences/com.example.Editor.plist", "<plist/>");
  auto run = runTidewell({"uninstall", "--root", "build/vol", "--yes", "--json", "com.example.Editor"},
                         inFolder(dir.path()));
  EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
  const Json json = Json::parse(run.out, nullptr, false);
  for (const auto& item : json["items"]) {
    // Every reported path must begin with '/', so none stays relative to the working folder.
    EXPECT_EQ(item["path"].get<std::string>().front(), '/') << item;
    EXPECT_EQ(item["status"], "ok") << item;
  }
  EXPECT_FALSE(exists(dir / "build/vol/Applications/Editor.app"));
  EXPECT_FALSE(exists(dir / "build/vol/Users/u/Library/Caches/com.example.Editor"));
  // Removal takes the app's own files but not the user folder that holds them.
  EXPECT_TRUE(exists(dir / "build/vol/Users/u"));
}
