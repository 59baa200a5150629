/*
 * Exercises AppFileFinder on prepared volumes: finding and grouping applications, assigning
 * library files to owners, vendor items shared between applications, leftover identifiers of
 * removed applications and their files, exclusions, helper tools, FIFOs and stopping. Each test
 * writes bundles and files under a TempDir set as root and home through platform::Locations. It
 * builds a RuleManager and an AppFileRule from YAML rule text and reads the results from a
 * Recorder delegate. The scans run in order: scan() yields the groups that startScanAppFiles
 * takes, and startScanLeftoversList yields the identifiers that startScanLeftoverFiles takes. The
 * test runs the main queue until a done flag is set.
 */
#include "core/scan/app_file_finder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <set>

#include "core/rules/app_file_rule.h"
#include "core/scan/walk_io.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using platform::MainQueue;

namespace {

// Carries a name besides the identifier and the executable. writeBundle puts an executable of that
// name under Contents/MacOS.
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
class Recorder : public AppFileFinderDelegate, public LeftoverFileFinderDelegate {
 public:
  // Application and sub-application reports take the mutex, since sub-applications may be reported
  // from the scanning thread. It is a multimap because one identifier can have several copies.
  void didFindApp(const std::string& id, const platform::URL& url) override {
    std::lock_guard lock(mutex);
    foundApps.emplace(id, url.path());
  }
  void didFindSubApp(const std::string& id) override {
    std::lock_guard lock(mutex);
    subApps.push_back(id);
  }
  // Maps each identifier to its copies. Tests pass the groups back to startScanAppFiles.
  void didFinishScanningApps(const AppGroups& apps) override {
    groups = apps;
    appsDone = true;
  }
  // File sets must arrive on the main thread. They are keyed by the identifier's original
  // spelling.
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
  // Flags that wait polls while it runs the main queue.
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
      - Home/Library/Preferences/net.blocked.tool
      - "Home/Library/Preferences/^org\\.noise\\..*"
)";

// A prepared volume: applications, a home folder and the library under a temporary root.
class AppFileFinderTest : public ::testing::Test {
 protected:
  // Locations point at the temporary root and home before any finder is made. useRules with no
  // extra text loads the shared rules.
  void SetUp() override {
    home = root / "Users/u";
    root.makeDir("Users/u/Library");
    platform::Locations::setRoot(root.path());
    platform::Locations::setHome(home);
    useRules("");
  }
  // The shared rules followed by `more` (further top-level entries).
  void useRules(const std::string& more) {
    PatternRoots roots{root.path(), home, home + "/Library", std::nullopt};
    // forest is built from the manager in use, so it is dropped before that manager is replaced.
    forest.reset();
    manager = std::make_unique<RuleManager>(std::string(kRules) + more, roots);
    forest = std::make_unique<AppFileRule>(*manager, true);
  }
  // Clears the previous list and flag, so a second call in one test waits for its own end. It
  // returns a set, so order does not count.
  std::set<std::string> leftoverList(const std::shared_ptr<AppFileFinder>& finder) {
    recorder->leftovers.clear();
    recorder->leftoversDone = false;
    finder->startScanLeftoversList();
    EXPECT_TRUE(wait(recorder->leftoversDone));
    return std::set<std::string>(recorder->leftovers.begin(), recorder->leftovers.end());
  }
  void TearDown() override { platform::Locations::reset(); }

  std::shared_ptr<AppFileFinder> makeFinder() {
    auto finder = AppFileFinder::make(*manager, *forest);
    finder->delegate = recorder;
    finder->leftoverDelegate = recorder;
    return finder;
  }
  // Runs the main queue until the referenced flag is true or 20 seconds pass, and returns whether
  // it became true.
  bool wait(const bool& flag) { return MainQueue::runUntil([&] { return flag; }, std::chrono::seconds(20)); }

  test::TempDir root;
  std::string home;
  std::unique_ptr<RuleManager> manager;
  std::unique_ptr<AppFileRule> forest;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Maps each path with the root prefix cut off to kind:owner, e.g.
// "/Users/u/Library/Caches/com.example.editor" to "cache:com.example.editor".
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
  // The extended attribute set here keeps Locked.app out of the found applications, as checked
  // below.
  ASSERT_EQ(::lsetxattr(locked.c_str(), "user.com.apple.rootless", "1", 1, 0), 0);

  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));

  // The editor's two copies share one identifier. The helper is reported once as an application
  // and once as a sub-application. All of this leaves a single group, the editor's, with two
  // members.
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

  // The one set is the editor's: the nested helper is folded into it and brings its own cache
  // along.
  ASSERT_EQ(recorder->fileSets.size(), 1u);
  const AppFileSet& set = recorder->fileSets.at("com.example.editor");
  ASSERT_EQ(set.apps.size(), 1u);
  EXPECT_GT(set.apps[0].size(), 0);
  auto owners = ownersByPath(set, root.path());
  // Owner text keeps the spelling found on disk, as with the upper-case helper cache.
  // org.other.tool, the black-listed global preferences and the volume's "Apple" support folder
  // are absent.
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
  // A file's size is its content's, here the 10 bytes written.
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
  // stop() with no scan running still affects the next start: it reports its end and no file sets.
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
  // net.removed.app has a preference and a cache. org.gone.tool has its container and a group
  // container whose team prefix and "group." are set aside. The related editor container, the
  // system's container, the black-listed file and the other preferences yield nothing.
  EXPECT_EQ(leftovers, (std::set<std::string>{"org.gone.tool", "net.removed.app"}));
  // Equal sizes of the vector and the set show that no identifier was reported twice.
  EXPECT_EQ(recorder->leftovers.size(), leftovers.size()) << "an identifier was reported twice";

  // The group container, despite its longer name, is filed under org.gone.tool.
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

// Helpers in a framework's Helpers folder and an updater in Resources are installed
// with the application that holds them: neither is a leftover.
TEST_F(AppFileFinderTest, NestedHelpersAreInstalledNotLeftovers) {
  writeBundle(root, "Applications/Browser.app", "com.example.browser", "Browser");
  writeBundle(root, "Applications/Browser.app/Contents/Frameworks/Browser Framework.framework/Versions/A/Helpers/"
                    "Browser Helper.app",
              "org.renderers.helper", "Browser Helper");
  writeBundle(root, "Applications/Browser.app/Contents/Resources/Updater.app", "net.updates.agent", "Updater");
  for (const char* id : {"org.renderers.helper", "net.updates.agent", "net.removed.app"}) {
    root.writeFile("Users/u/Library/Preferences/" + std::string(id) + ".plist", 1);
  }
  auto finder = makeFinder();
  // Both helpers count as installed with Browser, so only net.removed.app's preference makes a
  // leftover.
  EXPECT_EQ(leftoverList(finder), (std::set<std::string>{"net.removed.app"}));

  // The uninstaller lists Browser alone, with the helpers' files among its own.
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  ASSERT_EQ(recorder->groups.size(), 1u);
  finder->startScanAppFiles(recorder->groups);
  ASSERT_TRUE(wait(recorder->filesDone));
  auto owners = ownersByPath(recorder->fileSets.at("com.example.browser"), root.path());
  // The helpers' preferences come with the browser, but each keeps its own identifier as owner
  // text.
  EXPECT_EQ(owners.at("/Users/u/Library/Preferences/org.renderers.helper.plist"), "preference:org.renderers.helper");
  EXPECT_EQ(owners.at("/Users/u/Library/Preferences/net.updates.agent.plist"), "preference:net.updates.agent");
}

namespace {

// What one application's scan lists as its own and as shared, by path below the root.
struct OwnAndShared {
  std::map<std::string, std::string> own, shared;
};

// Resets the flags and file sets so repeated calls see no stale results. It then runs scan() and a
// file scan of the one chosen group, which shows what that application gets while the others stay
// installed.
OwnAndShared scanFilesOf(const std::shared_ptr<AppFileFinder>& finder, Recorder& recorder, const std::string& id,
                         const std::string& root) {
  recorder.appsDone = recorder.filesDone = false;
  recorder.fileSets.clear();
  finder->scan();
  EXPECT_TRUE(MainQueue::runUntil([&] { return recorder.appsDone; }, std::chrono::seconds(20)));
  AppGroups chosen;
  chosen.insert(*recorder.groups.find(CaseInsensitiveString(id)));
  finder->startScanAppFiles(chosen);
  EXPECT_TRUE(MainQueue::runUntil([&] { return recorder.filesDone; }, std::chrono::seconds(20)));
  const AppFileSet& set = recorder.fileSets.at(id);
  OwnAndShared out{ownersByPath(set, root), {}};
  // Shared files get the same kind:owner labelling as the application's own files.
  for (const auto& f : set.sharedFiles) {
    out.shared[f.url().path().substr(root.size())] = f.kind().name() + ":" + f.owner().text().origin();
  }
  return out;
}

// A family rule for every identifier starting "com.vendor.". It names the organisation Vendor and
// claims a home support folder and one launch daemon property list.
const char* kVendorRules = R"(
"*com\\.vendor\\..*":
  organization: Vendor
  support:
    support: [Home/Library/Application Support/Vendor Updater]
  loginItems:
    loginItems: ['/Library/LaunchDaemons/com.vendor.update.plist']
)";

}  // namespace

// What a vendor's family rule or organisation gives every one of its applications is
// one application's only while no other of them remains; until then it is listed
// apart as shared, never among the files removed with the application.
TEST_F(AppFileFinderTest, AVendorsSharedItemsAreOneApplicationsOnlyWhenItIsTheLast) {
  useRules(kVendorRules);
  writeBundle(root, "Applications/Editor.app", "com.vendor.editor", "Editor");
  writeBundle(root, "Applications/Viewer.app", "com.vendor.viewer", "Viewer");
  root.writeFile("Library/Application Support/Vendor/state", 10);        // the organisation's folder
  root.writeFile("Users/u/Library/Application Support/Vendor Updater/x", 10);  // the family rule's
  root.writeFile("Library/LaunchDaemons/com.vendor.update.plist", 10);   // the family rule's
  root.writeFile("Users/u/Library/Caches/com.vendor.editor/db", 10);     // the editor's own
  // The family rule's items name the scanned editor as owner. The organisation's folder names the
  // organisation.
  const std::map<std::string, std::string> vendorItems = {
      {"/Library/Application Support/Vendor", "support:Vendor"},
      {"/Users/u/Library/Application Support/Vendor Updater", "support:com.vendor.editor"},
      {"/Library/LaunchDaemons/com.vendor.update.plist", "loginItems:com.vendor.editor"},
  };
  const std::map<std::string, std::string> own = {{"/Users/u/Library/Caches/com.vendor.editor", "cache:com.vendor.editor"}};

  // With the viewer also installed, the vendor items are shared and only the editor's cache is its
  // own.
  auto both = scanFilesOf(makeFinder(), *recorder, "com.vendor.editor", root.path());
  EXPECT_EQ(both.own, own);
  EXPECT_EQ(both.shared, vendorItems);

  // The viewer outside the uninstaller's folders is installed all the same.
  std::filesystem::create_directories(root / "opt");
  std::filesystem::rename(root / "Applications/Viewer.app", root / "opt/Viewer.app");
  EXPECT_EQ(scanFilesOf(makeFinder(), *recorder, "com.vendor.editor", root.path()).shared, vendorItems);

  // With the viewer gone the editor is the last one, so the vendor items join its own files and
  // nothing is shared.
  std::filesystem::remove_all(root / "opt/Viewer.app");
  auto last = scanFilesOf(makeFinder(), *recorder, "com.vendor.editor", root.path());
  auto expected = own;
  expected.insert(vendorItems.begin(), vendorItems.end());
  EXPECT_EQ(last.own, expected);
  EXPECT_TRUE(last.shared.empty());
}

// A family rule's match reached only through a nested identity is filed under that
// identity; a helper two applications embed is shared by both.
TEST_F(AppFileFinderTest, NestedIdentitiesLabelTheirMatchesAndAnEmbeddedHelperIsShared) {
  useRules(kVendorRules);
  writeBundle(root, "Applications/Browser.app", "org.example.browser", "Browser");
  writeBundle(root, "Applications/Browser.app/Contents/Library/LoginItems/Agent.app", "com.vendor.agent", "Agent");
  writeBundle(root, "Applications/Browser.app/Contents/Resources/Kit.app", "net.kit.runner", "Kit Runner");
  writeBundle(root, "Applications/Mail.app", "org.example.mail", "Mail");
  writeBundle(root, "Applications/Mail.app/Contents/Frameworks/Kit.framework/Versions/A/Helpers/Kit.app",
              "net.kit.runner", "Kit Runner");
  root.writeFile("Library/LaunchDaemons/com.vendor.update.plist", 10);
  root.writeFile("Users/u/Library/Caches/net.kit.runner/db", 10);
  root.writeFile("Users/u/Library/Caches/com.vendor.agent/db", 10);

  // The nested agent matches the family rule, so the daemon list is the browser's own, filed under
  // the agent. Kit Runner is embedded in both Browser and Mail, so its cache is shared.
  auto browser = scanFilesOf(makeFinder(), *recorder, "org.example.browser", root.path());
  EXPECT_EQ(browser.own, (std::map<std::string, std::string>{
                             {"/Library/LaunchDaemons/com.vendor.update.plist", "loginItems:com.vendor.agent"},
                             {"/Users/u/Library/Caches/com.vendor.agent", "cache:com.vendor.agent"},
                         }));
  EXPECT_EQ(browser.shared,
            (std::map<std::string, std::string>{{"/Users/u/Library/Caches/net.kit.runner", "cache:net.kit.runner"}}));
}

TEST_F(AppFileFinderTest, NoInstalledApplicationsMeansNoLeftovers) {
  root.writeFile("Users/u/Library/Preferences/net.removed.app.plist", 1);
  auto finder = makeFinder();
  finder->startScanLeftoversList();
  ASSERT_TRUE(wait(recorder->leftoversDone));
  // With no installed application the leftover scan reports nothing, even for a removed app's
  // preference.
  EXPECT_TRUE(recorder->leftovers.empty());
}

namespace {

// A command-line tool carrying an information property list in its ELF section, as
// installed helper tools do; false when the tools to make one are missing.
bool writeHelperTool(const std::string& path, const std::string& authorizedClient) {
  // Writes the property list to a side file, copies /bin/true with that file added as the section
  // tw_info_plist, then deletes the side file. The list authorises authorizedClient as the tool's
  // client. Returns false if the side file cannot be opened or objcopy fails.
  const std::string plist = path + ".plist";
  std::FILE* f = std::fopen(plist.c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>SMAuthorizedClients</key><array><string>identifier \"%s\" and anchor</string></array>"
               "</dict></plist>\n",
               authorizedClient.c_str());
  std::fclose(f);
  const std::string command = "objcopy --add-section tw_info_plist='" + plist + "' /bin/true '" + path + "' 2>/dev/null";
  const bool made = std::system(command.c_str()) == 0;
  std::remove(plist.c_str());
  return made;
}

std::set<std::string> leftoverPaths(const std::vector<AppFile>& files, const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& f : files) out.insert(f.url().path().substr(prefix.size()));
  return out;
}

}  // namespace

// The further identifiers of the rule data belong to every installed and nested
// identifier, whatever the order of discovery; registered identifiers bring none.
TEST_F(AppFileFinderTest, ExtrasFollowEveryInstalledIdentifierButNotRegisteredOnes) {
  // com.a.app brings com.b.helper, which brings net.c.agent. The registered com.reg.only names
  // net.hidden.tool.
  useRules(R"(
"com.a.app":
  ids: [com.b.helper]
"com.b.helper":
  ids: [net.c.agent]
"com.reg.only":
  ids: [net.hidden.tool]
)");
  // The bundle names change the discovery order: A and B put the application first, Z and 0 put
  // the helper first. The result must be the same either way.
  for (const char* layout : {"A first", "B first"}) {
    SCOPED_TRACE(layout);
    const bool aFirst = std::string(layout) == "A first";
    test::TempDir volume;
    platform::Locations::setRoot(volume.path());
    platform::Locations::setHome(volume / "Users/u");
    writeBundle(volume, aFirst ? "Applications/A.app" : "Applications/Z.app", "com.a.app", "A");
    writeBundle(volume, aFirst ? "Applications/B.app" : "Applications/0.app", "com.b.helper", "B");
    const std::string lib = "Users/u/Library/";
    volume.makeDir(lib + "Containers/net.c.agent");
    volume.makeDir(lib + "Containers/net.hidden.tool");
    volume.makeDir(lib + "Containers/com.reg.only");
    // The registration file names com.reg.only at a path that does not exist. Its own container is
    // not a leftover, but the identifier it names is.
    volume.writeFile("private/var/db/tidewell/app-registrations", "header\ncom.reg.only: /Applications/Gone.app\n");
    auto finder = makeFinder();
    EXPECT_EQ(leftoverList(finder), (std::set<std::string>{"net.hidden.tool"}));
  }
}

TEST_F(AppFileFinderTest, LeftoverExclusionsBlackListAndOrganisations) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  writeBundle(root, "Applications/Cloud.app", "com.amazonaws.cloud", "Cloud");
  writeBundle(root, "opt/Tool.app", "org.outside.tool", "Tool");  // outside the usual folders
  const std::string lib = "Users/u/Library/";
  for (const char* name : {"net.blocked.tool", "org.noise.thing", "net.removed.app", "net.unwanted.app",
                           "net.example.other", "net.amazonaws.agent"}) {
    root.writeFile(lib + "Preferences/" + name + ".plist", 1);
  }
  // org.outside.tool is installed outside the usual folders, yet its container must not be a
  // leftover.
  root.makeDir(lib + "Containers/org.outside.tool");

  auto finder = makeFinder();
  // net.example.other and net.amazonaws.agent carry the middle label of an installed identifier
  // under another top-level label.
  finder->excludeLeftoverIds = std::vector<std::string>{"net.unwanted.app"};
  // Black-listed names, the exclusion list, and vendors of installed applications
  // (the same organisation under another top-level label) are never leftovers.
  EXPECT_EQ(leftoverList(finder), (std::set<std::string>{"net.removed.app"}));
}

TEST_F(AppFileFinderTest, ExcludedApplicationsAreNotScanned) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  writeBundle(root, "Applications/Other.app", "com.example.other", "Other");
  auto finder = makeFinder();
  // An application whose URL is excluded is neither reported nor grouped.
  finder->excludeAppUrls = std::vector<platform::URL>{platform::URL::fileURL(root / "Applications/Other.app")};
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  EXPECT_EQ(recorder->foundApps.count("com.example.other"), 0u);
  EXPECT_EQ(recorder->groups.size(), 1u);
}

// The system's own support folder is never an application's file, even when the
// organisation would claim it; the same name in the home folder is the vendor's.
TEST_F(AppFileFinderTest, AppleSupportFolderAndOrganisationOwners) {
  writeBundle(root, "Applications/Notes.app", "com.apple.notes", "Notes");
  root.writeFile("Library/Application Support/Apple/x", 10);
  root.writeFile("Users/u/Library/Application Support/Apple/y", 10);
  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  finder->startScanAppFiles(recorder->groups);
  ASSERT_TRUE(wait(recorder->filesDone));
  const AppFileSet& set = recorder->fileSets.at("com.apple.notes");
  std::map<std::string, App> owners;
  for (const auto& f : set.files) owners.emplace(f.url().path().substr(root.path().size()), f.owner());
  // The volume's support folder of that name is dropped. The one in the home folder has an
  // organisation-kind identifier as owner.
  EXPECT_FALSE(owners.count("/Library/Application Support/Apple"));
  ASSERT_TRUE(owners.count("/Users/u/Library/Application Support/Apple"));
  const App& owner = owners.at("/Users/u/Library/Application Support/Apple");
  EXPECT_EQ(owner.kind, App::Case::macApp);
  EXPECT_EQ(owner.macAppID.kind, MacAppID::Case::organization);
}

TEST_F(AppFileFinderTest, HelperToolsBelongToTheirClientOnce) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  root.makeDir("Library/PrivilegedHelperTools");
  // Skipped when objcopy is missing. This tool names the editor as its client.
  if (!writeHelperTool(root / "Library/PrivilegedHelperTools/com.example.editor.tool", "com.example.editor")) {
    GTEST_SKIP() << "objcopy is needed to make a helper tool";
  }
  // A tool for another client must not be attributed to the editor.
  ASSERT_TRUE(writeHelperTool(root / "Library/PrivilegedHelperTools/org.other.tool", "org.other.app"));
  // A FIFO among the tools is not read (it would block).
  ASSERT_EQ(::mkfifo((root / "Library/PrivilegedHelperTools/fifo.tool").c_str(), 0644), 0);
  // With or without a rule that also matches the editor's tool, the tool is listed once, as
  // support.
  for (bool ruleToo : {false, true}) {
    SCOPED_TRACE(ruleToo ? "a rule matches the tool too" : "only the tool's property list");
    useRules(!ruleToo ? "" : R"(
"com.example.editor":
  support:
    support:
      - /Library/PrivilegedHelperTools/com.example.editor.tool
)");
    // useRules replaced the forest and the previous sets would carry over, so both the recorder
    // and the finder are made anew.
    recorder = std::make_shared<Recorder>();
    auto finder = makeFinder();
    finder->scan();
    ASSERT_TRUE(wait(recorder->appsDone));
    finder->startScanAppFiles(recorder->groups);
    ASSERT_TRUE(wait(recorder->filesDone));
    int tools = 0;
    for (const auto& f : recorder->fileSets.at("com.example.editor").files) {
      if (f.url().path().find("PrivilegedHelperTools") != std::string::npos) {
        ++tools;
        EXPECT_EQ(f.url().lastPathComponent(), "com.example.editor.tool");
        EXPECT_EQ(f.kind().name(), "support");
      }
    }
    EXPECT_EQ(tools, 1);
  }
}

// A FIFO where a scanner expects a property list is skipped, never read.
TEST_F(AppFileFinderTest, FifosNeverHoldAScanUp) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  root.makeDir("Applications/Stuck.app/Contents/MacOS");
  ASSERT_EQ(::mkfifo((root / "Applications/Stuck.app/Contents/Info.plist").c_str(), 0644), 0);
  // A wrapped mobile application whose container metadata is a FIFO.
  root.writeFile("Applications/Mobile.app/WrappedBundle/Info.plist", infoPlist("com.example.mobile", "Mobile"));
  // Container metadata, the application's Info.plist and the registration file are all FIFOs here.
  // Each is a place where a scanner expects a property list.
  root.makeDir("Users/u/Library/Containers/0123456789ABCDEF0123456789ABCDEF0123");
  ASSERT_EQ(::mkfifo((root / "Users/u/Library/Containers/0123456789ABCDEF0123456789ABCDEF0123/"
                             ".com.apple.containermanagerd.metadata.plist")
                         .c_str(),
                     0644),
            0);
  root.makeDir("private/var/db/tidewell");
  ASSERT_EQ(::mkfifo((root / "private/var/db/tidewell/app-registrations").c_str(), 0644), 0);

  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone)) << "the scan hung on a FIFO";
  EXPECT_EQ(recorder->foundApps.count("com.example.editor"), 1u);
  // The wrapped application is not reported.
  EXPECT_EQ(recorder->foundApps.count("com.example.mobile"), 0u);
  leftoverList(finder);
  EXPECT_TRUE(recorder->leftoversDone) << "the leftover list hung on a FIFO";
}

// After stop() returns nothing more is reported, whatever was running.
TEST_F(AppFileFinderTest, NothingArrivesAfterStop) {
  // Twenty-four applications with caches, so the file scan has many sets to report after the first
  // one.
  for (int i = 0; i < 24; ++i) {
    const std::string id = "com.example.app" + std::to_string(i);
    writeBundle(root, "Applications/App" + std::to_string(i) + ".app", id, "App" + std::to_string(i));
    root.writeFile("Users/u/Library/Caches/" + id + "/blob", 4096);
  }
  class Stopper final : public Recorder {
   public:
    // Stops from inside the first file set's report, on the main queue.
    void didFindAppFiles(const CaseInsensitiveString& id, const AppFileSet& set) override {
      Recorder::didFindAppFiles(id, set);
      if (auto f = finder.lock()) f->stop();
      stopped = true;
    }
    // A weak reference, so the delegate does not keep the finder alive.
    std::weak_ptr<AppFileFinder> finder;
    bool stopped = false;
  };
  auto stopper = std::make_shared<Stopper>();
  recorder = stopper;
  auto finder = makeFinder();
  stopper->finder = finder;
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  finder->startScanAppFiles(recorder->groups);
  ASSERT_TRUE(wait(stopper->stopped));
  MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(500));
  // Only the set that triggered the stop arrives, and the end of the file scan is never reported.
  EXPECT_EQ(recorder->fileSets.size(), 1u);
  EXPECT_FALSE(recorder->filesDone);
}

// scan() returns at once, also while a walk of an earlier scan is running; delegates
// and exclusions may be assigned meanwhile.
TEST_F(AppFileFinderTest, ScanReturnsWhileAWalkRuns) {
  writeBundle(root, "Applications/Editor.app", "com.example.editor", "Editor");
  root.writeFile("Users/u/Library/Caches/com.example.editor/db", 10);
  // The test holds gate, so the file walk blocks inside the lister. walking tells when the walk
  // has got that far.
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<bool> walking{false};
  auto finder = AppFileFinder::make(*manager, *forest, [&](const platform::URL& url) {
    walking = true;
    std::lock_guard wait(gate);  // held until the test lets the walk go on
    return listDirectoryNames(url);
  });
  finder->delegate = recorder;
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  finder->startScanAppFiles(recorder->groups);
  while (!walking) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  recorder->appsDone = false;
  std::promise<void> returned;
  // scan() on another thread must return while the walk is blocked. The repeated assignments run
  // alongside the finder's work, to show they may happen meanwhile.
  std::thread caller([&] {
    finder->scan();
    for (int i = 0; i < 100; ++i) {
      finder->delegate = recorder;
      finder->excludeAppUrls = std::vector<platform::URL>{};
      finder->excludeLeftoverIds = std::vector<std::string>{"x.y"};
    }
    returned.set_value();
  });
  const bool inTime = returned.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The gate is released only after the wait, whatever its outcome, so the blocked walk and the
  // thread can finish before join.
  held.unlock();
  caller.join();
  EXPECT_TRUE(inTime) << "scan() waited for the running walk";
  EXPECT_TRUE(wait(recorder->filesDone));
  EXPECT_TRUE(wait(recorder->appsDone));  // the second scan ends before its rules go
}
