#include "core/scan/app_file_finder.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "core/rules/app_file_rule.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using platform::MainQueue;

namespace {

std::string infoPlist(const std::string& id, const std::string& name) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" + id + "</string>"
         "<key>CFBundleName</key><string>" + name + "</string>"
         "<key>CFBundleExecutable</key><string>" + name + "</string></dict></plist>\n";
}

void writeBundle(const test::TempDir& root, const std::string& path, const std::string& id, const std::string& name) {
  root.writeFile(path + "/Contents/Info.plist", infoPlist(id, name));
  root.writeFile(path + "/Contents/MacOS/" + name, "#!/bin/sh\n");
}

// Everything the delegates hear, and when each scan has finished.
class Recorder final : public AppFileFinderDelegate, public LeftoverFileFinderDelegate {
 public:
  void didFindApp(const std::string& id, const platform::URL& url) override {
    std::lock_guard lock(mutex);
    foundApps.emplace(id, url.path());
  }
  void didFindSubApp(const std::string& id) override {
    std::lock_guard lock(mutex);
    subApps.push_back(id);
  }
  void didFinishScanningApps(const AppGroups& apps) override {
    groups = apps;
    appsDone = true;
  }
  void didFindAppFiles(const CaseInsensitiveString& id, const AppFileSet& set) override {
    EXPECT_TRUE(MainQueue::isMainThread());
    fileSets.emplace(id.origin(), set);
  }
  void didFinishScanningAppFiles() override { filesDone = true; }
  void didFindLeftover(const std::string& id) override { leftovers.push_back(id); }
  void didFinishScanningLeftovers() override { leftoversDone = true; }
  void didFindLeftoverFiles(const CaseInsensitiveString& id, const std::vector<AppFile>& files) override {
    leftoverFiles.emplace(id.origin(), files);
  }
  void didFinishScanningLeftoverFiles() override { leftoverFilesDone = true; }

  std::mutex mutex;
  std::multimap<std::string, std::string> foundApps;
  std::vector<std::string> subApps;
  AppGroups groups;
  std::map<std::string, AppFileSet> fileSets;
  std::vector<std::string> leftovers;
  std::map<std::string, std::vector<AppFile>> leftoverFiles;
  bool appsDone = false, filesDone = false, leftoversDone = false, leftoverFilesDone = false;
};

const char* kRules = R"(
"*":
  caches:
    cache:
      - Home/Library/Caches/**
  support:
    support:
      - Home/Library/Application Support/**
      - /Library/Application Support/**
    container:
      - Home/Library/Containers/**
    preference:
      - "Home/Library/Preferences/^(?<id>.+)\\.plist$"
"@":
  support:
    preference:
      - Home/Library/Preferences/.GlobalPreferences.plist
)";

// A prepared volume: applications, a home folder and the library under a temporary root.
class AppFileFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root / "Users/u";
    root.makeDir("Users/u/Library");
    platform::Locations::setRoot(root.path());
    platform::Locations::setHome(home);
    PatternRoots roots{root.path(), home, home + "/Library", std::nullopt};
    manager = std::make_unique<RuleManager>(kRules, roots);
    forest = std::make_unique<AppFileRule>(*manager, true);
  }
  void TearDown() override { platform::Locations::reset(); }

  std::shared_ptr<AppFileFinder> makeFinder() {
    auto finder = AppFileFinder::make(*manager, *forest);
    finder->delegate = recorder;
    finder->leftoverDelegate = recorder;
    return finder;
  }
  bool wait(const bool& flag) { return MainQueue::runUntil([&] { return flag; }, std::chrono::seconds(20)); }

  test::TempDir root;
  std::string home;
  std::unique_ptr<RuleManager> manager;
  std::unique_ptr<AppFileRule> forest;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

std::map<std::string, std::string> ownersByPath(const AppFileSet& set, const std::string& prefix) {
  std::map<std::string, std::string> out;
  for (const auto& f : set.files) {
    out[f.url().path().substr(prefix.size())] = f.kind().name() + ":" + f.owner().text().origin();
  }
  return out;
}

}  // namespace

TEST_F(AppFileFinderTest, ScanGroupsCopiesAndFoldsNestedApplications) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  writeBundle(root, "Applications/Editor.app/Contents/Library/LoginItems/Editor Helper.app",
              "com.example.editor.helper", "Editor Helper");
  writeBundle(root, "Applications/Editor Helper.app", "com.example.editor.helper", "Editor Helper");
  writeBundle(root, "Users/u/Applications/Editor.app", "com.example.editor", "Editor");
  writeBundle(root, "Applications/Locked.app", "com.example.locked", "Locked");
  const std::string locked = root / "Applications/Locked.app";
  ASSERT_EQ(::lsetxattr(locked.c_str(), "user.com.apple.rootless", "1", 1, 0), 0);

  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));

  EXPECT_EQ(recorder->foundApps.count("com.example.editor"), 2u);
  EXPECT_EQ(recorder->foundApps.count("com.example.editor.helper"), 1u);
  EXPECT_EQ(recorder->foundApps.count("com.example.locked"), 0u);
  EXPECT_EQ(recorder->subApps, std::vector<std::string>{"com.example.editor.helper"});
  ASSERT_EQ(recorder->groups.size(), 1u);
  EXPECT_EQ(recorder->groups.at(CaseInsensitiveString("com.example.editor")).size(), 2u);
}

TEST_F(AppFileFinderTest, FilesAreAttributedToTheirOwnersOnce) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  writeBundle(root, "Applications/Editor.app/Contents/Library/LoginItems/Editor Helper.app",
              "com.example.editor.helper", "Editor Helper");
  writeBundle(root, "Applications/Editor Helper.app", "com.example.editor.helper", "Editor Helper");
  root.writeFile("Users/u/Library/Caches/com.example.editor/db", 100);
  root.writeFile("Users/u/Library/Caches/COM.EXAMPLE.EDITOR.HELPER/db", 10);
  root.writeFile("Users/u/Library/Caches/org.other.tool/db", 10);
  root.writeFile("Users/u/Library/Application Support/Editor/state", 10);
  root.writeFile("Users/u/Library/Application Support/Example/shared", 10);
  root.writeFile("Users/u/Library/Preferences/com.example.editor.plist", 10);
  root.writeFile("Users/u/Library/Preferences/.GlobalPreferences.plist", 10);
  root.writeFile("Library/Application Support/Apple/x", 10);
  root.writeFile("Library/Application Support/com.example.editor/y", 10);

  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  finder->startScanAppFiles(recorder->groups);
  ASSERT_TRUE(wait(recorder->filesDone));

  ASSERT_EQ(recorder->fileSets.size(), 1u);
  const AppFileSet& set = recorder->fileSets.at("com.example.editor");
  ASSERT_EQ(set.apps.size(), 1u);
  EXPECT_GT(set.apps[0].size(), 0);
  auto owners = ownersByPath(set, root.path());
  std::map<std::string, std::string> expected = {
      {"/Users/u/Library/Caches/com.example.editor", "cache:com.example.editor"},
      {"/Users/u/Library/Caches/COM.EXAMPLE.EDITOR.HELPER", "cache:COM.EXAMPLE.EDITOR.HELPER"},
      {"/Users/u/Library/Application Support/Editor", "support:Editor"},
      {"/Users/u/Library/Application Support/Example", "support:Example"},  // the organisation
      {"/Users/u/Library/Preferences/com.example.editor.plist", "preference:com.example.editor"},
      {"/Library/Application Support/com.example.editor", "support:com.example.editor"},
      {"/Applications/Editor Helper.app", "support:com.example.editor"},  // the folded nested app
  };
  EXPECT_EQ(owners, expected);
  for (const auto& f : set.files) {
    if (f.url().lastPathComponent() == "com.example.editor.plist") {
      EXPECT_EQ(f.size(), 10);
    }
  }
}

TEST_F(AppFileFinderTest, StopWithoutNewScanReportsOnlyTheEnd) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  root.writeFile("Users/u/Library/Caches/com.example.editor/db", 100);
  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  finder->stop();
  finder->startScanAppFiles(recorder->groups);
  ASSERT_TRUE(wait(recorder->filesDone));
  EXPECT_TRUE(recorder->fileSets.empty());
}

TEST_F(AppFileFinderTest, LeftoversSkipInstalledRelativesAndFindRemovedApps) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  const std::string lib = "Users/u/Library/";
  root.makeDir(lib + "Containers/com.example.editor.share");          // related to the installed app
  root.makeDir(lib + "Containers/ABCDE12345.group.org.gone.tool");      // team prefix and group.
  root.writeFile(lib + "Containers/org.gone.tool/Data/x", 5);
  root.makeDir(lib + "Containers/com.apple.Notes");                     // the system's own
  root.writeFile(lib + "Preferences/com.firebase.FIRInstallations.plist", 1);
  root.writeFile(lib + "Preferences/net.removed.app.plist", 1);
  root.writeFile(lib + "Preferences/.GlobalPreferences.plist", 1);      // black-listed
  root.writeFile(lib + "Preferences/single.plist", 1);                  // one piece only
  root.writeFile(lib + "Caches/net.removed.app/blob", 50);

  auto finder = makeFinder();
  finder->startScanLeftoversList();
  ASSERT_TRUE(wait(recorder->leftoversDone));
  std::set<std::string> leftovers(recorder->leftovers.begin(), recorder->leftovers.end());
  EXPECT_EQ(leftovers, (std::set<std::string>{"org.gone.tool", "net.removed.app"}));
  EXPECT_EQ(recorder->leftovers.size(), leftovers.size()) << "an identifier was reported twice";

  finder->startScanLeftoverFiles({CaseInsensitiveString("net.removed.app"), CaseInsensitiveString("org.gone.tool")});
  ASSERT_TRUE(wait(recorder->leftoverFilesDone));
  std::set<std::string> removed;
  for (const auto& f : recorder->leftoverFiles.at("net.removed.app")) removed.insert(f.url().path().substr(root.path().size()));
  EXPECT_EQ(removed, (std::set<std::string>{"/Users/u/Library/Caches/net.removed.app",
                                            "/Users/u/Library/Preferences/net.removed.app.plist"}));
  std::set<std::string> gone;
  for (const auto& f : recorder->leftoverFiles.at("org.gone.tool")) gone.insert(f.url().path().substr(root.path().size()));
  EXPECT_EQ(gone, (std::set<std::string>{"/Users/u/Library/Containers/org.gone.tool",
                                         "/Users/u/Library/Containers/ABCDE12345.group.org.gone.tool"}));
}

TEST_F(AppFileFinderTest, NoInstalledApplicationsMeansNoLeftovers) {
  root.writeFile("Users/u/Library/Preferences/net.removed.app.plist", 1);
  auto finder = makeFinder();
  finder->startScanLeftoversList();
  ASSERT_TRUE(wait(recorder->leftoversDone));
  EXPECT_TRUE(recorder->leftovers.empty());
}
