/*
 * Builds small application bundles in a temporary folder and checks several things: how their
 * property lists are read, which nested bundles are collected, how wrapped mobile apps map to
 * container UUIDs, which applications count as candidates or as installed, and how the bundle
 * index rereads folders. The Volume fixture points the Locations root and home into the temporary
 * folder, so paths such as /Applications, /Users/ann and /private/var/db resolve there. TearDown
 * resets those locations afterwards. Results are compared as paths with the temporary root cut off
 * the front.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "core/apps/app_bundle.h"
#include "core/apps/app_bundle_index.h"
#include "platform/folder_listings.h"
#include "platform/parallel_walk.h"
#include "core/apps/app_bundle_loader.h"
#include "core/apps/app_discovery.h"
#include "core/apps/mac_app.h"
#include "platform/dispatch.h"
#include "tests/support/pool_of_one.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"

namespace tw {
namespace {

using platform::Locations;
using platform::URL;

// A property list text of string values, XML or binary.
std::string plistText(std::initializer_list<std::pair<const char*, const char*>> values, bool binary = false) {
  // Each value becomes a string entry. libplist allocates the serialised buffer, which is copied
  // into the string by its byte length and then freed with free, together with the dictionary.
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : values) plist_dict_set_item(dict, key, plist_new_string(value));
  char* data = nullptr;
  uint32_t length = 0;
  if (binary) plist_to_bin(dict, &data, &length);
  else plist_to_xml(dict, &data, &length);
  std::string text(data, length);
  std::free(data);
  plist_free(dict);
  return text;
}

// A desktop bundle at `relative` with its executable in Contents/MacOS.
std::string makeBundle(const test::TempDir& dir, const std::string& relative, const char* id, const char* name,
                       bool binary = false) {
  // The list always names "exec" as the executable, and a 16-byte file is written at
  // Contents/MacOS/exec so that the executable exists.
  const std::string executable = "exec";
  // A null name leaves CFBundleName out, so readers must fall back to another name. That nameless
  // list is always written as XML.
  if (name) {
    dir.writeFile(relative + "/Contents/Info.plist",
                  plistText({{"CFBundleIdentifier", id}, {"CFBundleExecutable", "exec"}, {"CFBundleName", name}}, binary));
  } else {
    dir.writeFile(relative + "/Contents/Info.plist", plistText({{"CFBundleIdentifier", id}, {"CFBundleExecutable", "exec"}}));
  }
  dir.writeFile(relative + "/Contents/MacOS/" + executable, 16);
  // Returns the bundle's absolute path.
  return dir / relative;
}

// Gives back each string's original spelling so lists compare as plain strings.
std::vector<std::string> texts(const std::vector<CaseInsensitiveString>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.origin());
  return out;
}

class Volume : public ::testing::Test {
 protected:
  // Home is Users/ann under the root. Library and Applications are created so that these folders
  // exist even in tests that put nothing there.
  void SetUp() override {
    Locations::setRoot(dir.path());
    Locations::setHome(dir / "Users/ann");
    dir.makeDir("Users/ann/Library");
    dir.makeDir("Applications");
  }
  void TearDown() override { Locations::reset(); }
  URL url(const std::string& relative) const { return URL::fileURL(dir / relative); }
  test::TempDir dir;
};

TEST_F(Volume, ReadsBundleInfoFromXMLAndBinaryLists) {
  makeBundle(dir, "Applications/Editor.app", "com.example.Editor", "Editor Pro");
  makeBundle(dir, "Applications/Binary.app", "com.example.binary", "Binary", true);
  makeBundle(dir, "Applications/NoName.app", "com.example.noname", nullptr);
  dir.writeFile("Applications/Flat.app/Info.plist", plistText({{"CFBundleIdentifier", "com.example.flat"}, {"CFBundleExecutable", "exec"}}));
  dir.writeFile("Applications/Flat.app/exec", 8);
  dir.writeFile("Applications/NoExec.app/Contents/Info.plist", plistText({{"CFBundleIdentifier", "com.example.x"}}));
  dir.writeFile("Applications/Corrupt.app/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
  dir.writeFile("Applications/Corrupt.app/Contents/MacOS/Corrupt", 8);

  // readBundleInfo returns the identifier first and the display name second.
  auto editor = readBundleInfo(url("Applications/Editor.app"));
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->first.origin(), "com.example.Editor");
  EXPECT_EQ(editor->second.origin(), "Editor Pro");
  EXPECT_EQ(readBundleInfo(url("Applications/Binary.app"))->first.origin(), "com.example.binary");
  EXPECT_EQ(readBundleInfo(url("Applications/NoName.app"))->second.origin(), "exec");  // the executable's name
  // Each of these gives nothing. Flat.app keeps its list outside Contents, NoExec's list names no
  // executable, Corrupt's XML is cut off, and Missing.app does not exist.
  for (const char* path : {"Applications/Flat.app", "Applications/NoExec.app", "Applications/Corrupt.app",
                           "Applications/Missing.app"}) {
    EXPECT_FALSE(readBundleInfo(url(path))) << path;
  }

  auto bundle = MacAppBundle::make(url("Applications/Editor.app"));
  ASSERT_TRUE(bundle);
  // The names are CFBundleName and then the folder name without ".app". The identifiers stay empty
  // until nested bundles are collected.
  EXPECT_EQ(texts(bundle->bundleNames()), (std::vector<std::string>{"Editor Pro", "Editor"}));
  EXPECT_TRUE(bundle->bundleIDs().empty());
}

// Helpers in a framework's Helpers folder and updaters in Resources are nested
// bundles too; folders where bundles do not nest are not entered.
TEST_F(Volume, CollectsNestedBundlesWhereBundlesNest) {
  // Six nested bundles are expected: the LoginItems helper, the XPC service inside it, the app
  // extension, the bundle in the framework's own Frameworks folder, the framework's helper app,
  // and the updater in Resources. The app under Documentation, the .plugin, and Broken.appex with
  // its unreadable list are not among them.
  const std::string app = "Applications/Main.app";
  makeBundle(dir, app, "com.example.main", "Main");
  makeBundle(dir, app + "/Contents/Library/LoginItems/Helper.app", "com.example.helper", "Helper");
  makeBundle(dir, app + "/Contents/Library/LoginItems/Helper.app/Contents/XPCServices/Inner.xpc", "com.example.inner", "Inner");
  makeBundle(dir, app + "/Contents/PlugIns/Share.appex", "com.example.share", "Share");
  makeBundle(dir, app + "/Contents/Frameworks/Kit.framework/Versions/A/Frameworks/Deep.bundle", "com.example.deep", "Deep");
  makeBundle(dir, app + "/Contents/Frameworks/Kit.framework/Versions/A/Helpers/Kit Helper.app", "com.example.kit.helper",
             "Kit Helper");
  // Current links to A, as in a real framework, so the same contents can be reached twice; the
  // count of six below shows each bundle is taken once.
  ASSERT_EQ(::symlink("A", (dir / (app + "/Contents/Frameworks/Kit.framework/Versions/Current")).c_str()), 0);
  makeBundle(dir, app + "/Contents/Resources/Updater.app", "com.example.updater", "Updater");
  makeBundle(dir, app + "/Contents/Documentation/Ignored.app", "com.example.ignored", "Ignored");
  makeBundle(dir, app + "/Contents/PlugIns/Thing.plugin", "com.example.plugin", "Thing");
  dir.writeFile(app + "/Contents/PlugIns/Broken.appex/Contents/Info.plist", "not a plist");

  auto bundle = AppBundleLoader().loadBundle(url(app));
  ASSERT_TRUE(bundle);
  bundle->collectNestedBundles();
  std::set<std::string> ids;
  for (const auto& id : bundle->bundleIDs()) ids.insert(id.origin());
  EXPECT_EQ(ids, (std::set<std::string>{"com.example.helper", "com.example.inner", "com.example.share", "com.example.deep",
                                        "com.example.kit.helper", "com.example.updater"}));
  EXPECT_EQ(bundle->bundleIDs().size(), 6u);  // through the framework's symbolic link only once
  // Two names for Main (its list name and its folder name) plus six more for the nested bundles,
  // eight in all.
  EXPECT_EQ(bundle->bundleNames().size(), 2u + 6u);

  // Discovery finds the same nested applications, and their holder.
  std::set<std::string> found;
  // With no roots given, the whole volume is searched. Only the .app bundles come back: the
  // holder, the LoginItems helper, the framework's helper and the updater. The .xpc, .appex and
  // .bundle are not among them.
  for (const auto& u : appURLCandidates({})) found.insert(u.path().substr(dir.path().size()));
  EXPECT_EQ(found, (std::set<std::string>{"/" + app, "/" + app + "/Contents/Library/LoginItems/Helper.app",
                                          "/" + app + "/Contents/Frameworks/Kit.framework/Versions/A/Helpers/Kit Helper.app",
                                          "/" + app + "/Contents/Resources/Updater.app"}));
}

// The real list sits in Wrapper/Harbor.app, and WrappedBundle links to it. Container metadata maps
// an identifier to its container folder: the UUID-named folder holds com.example.harbor, while
// another container belongs to a different identifier.
TEST_F(Volume, WrappedMobileAppsMapToTheirContainers) {
  const std::string app = "Applications/Harbor.app";
  dir.writeFile(app + "/Wrapper/Harbor.app/Info.plist", plistText({{"CFBundleIdentifier", "com.example.harbor"}}, true));
  dir.writeFile(app + "/Wrapper/Harbor.app/PlugIns/Widget.appex/Info.plist",
                plistText({{"CFBundleIdentifier", "com.example.harbor.widget"}}));
  ASSERT_EQ(::symlink("Wrapper/Harbor.app", (dir / (app + "/WrappedBundle")).c_str()), 0);
  const char* uuid = "5A3C9E1B-7D24-4F0A-9B6E-2C8D1F4A7B30";
  dir.writeFile(std::string("Users/ann/Library/Containers/") + uuid + "/.com.apple.containermanagerd.metadata.plist",
                plistText({{"MCMMetadataIdentifier", "com.example.harbor"}}, true));
  dir.writeFile("Users/ann/Library/Containers/com.example.other/.com.apple.containermanagerd.metadata.plist",
                plistText({{"MCMMetadataIdentifier", "com.example.other"}}));

  AppBundleLoader loader;
  auto bundle = loader.loadBundle(url(app));
  ASSERT_TRUE(bundle);
  // The wrapper's identity is its container folder's UUID, not its bundle identifier, and it has
  // no names.
  EXPECT_EQ(bundle->bundleID().origin(), uuid);
  EXPECT_TRUE(bundle->bundleNames().empty());
  bundle->collectNestedBundles();
  ASSERT_EQ(bundle->bundleIDs().size(), 1u);
  // The widget's identifier has no container, so it receives a generated UUID of 36 characters: 32
  // hexadecimal digits and 4 hyphens.
  EXPECT_EQ(bundle->bundleIDs()[0].origin().size(), 36u);  // no container: a random UUID

  auto& mapper = *loader.uuidMapper();
  // The identifier lookup ignores case.
  EXPECT_EQ(mapper.uuid("COM.EXAMPLE.HARBOR").origin(), uuid);
  // An identifier without a container gets a different UUID on each call.
  auto first = mapper.uuid("com.example.none");
  auto second = mapper.uuid("com.example.none");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.origin().size(), 36u);

  // Bundles on several scanning threads share the mapper.
  IOSAppUUIDMapper shared;
  // Four threads ask one mapper at once, and every one must receive the same container UUID.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (auto& result : seen) threads.emplace_back([&] { result = shared.uuid("com.example.harbor").origin(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), std::set<std::string>{uuid});

  // Outside /Applications a wrapper is not an application.
  dir.writeFile("Users/ann/Harbor.app/WrappedBundle/Info.plist", plistText({{"CFBundleIdentifier", "com.example.harbor"}}));
  EXPECT_FALSE(loader.loadBundle(url("Users/ann/Harbor.app")));
}

// The uninstaller sets an application's nested identities and reads them back on a
// pool thread; with that the pool's only thread, the read must not wait for other work.
TEST(MacApp, NestedIdentitiesAreReadBackWithoutAFreePoolThread) {
  using namespace std::chrono_literals;
  // PoolOfOne limits the pool to the single thread the test's comment describes. The task both
  // writes and reads the identifiers on that thread. If the read waited for other pool work, the 5
  // s wait would end with finished false.
  auto app = MacApp::make(CaseInsensitiveString("com.example.editor"));
  platform::DispatchGroup done;
  std::unordered_set<CaseInsensitiveString> seen;
  bool finished = false;
  {
    test::PoolOfOne pool;
    done.async(platform::DispatchQueue::global(), [&] {
      app->setBundleIDs({CaseInsensitiveString("com.example.editor.helper")});
      seen = app->bundleIDs();
    });
    finished = done.wait(5s);
  }
  ASSERT_TRUE(finished) << "the read waited for work that needed a free pool thread";
  // Waits for the task to end before seen is read.
  done.wait();
  EXPECT_EQ(seen, std::unordered_set<CaseInsensitiveString>{CaseInsensitiveString("com.example.editor.helper")});
}

TEST(AppDiscovery, RegularAppPaths) {
  struct Case {
    const char* path;
    bool regular;
  };
  // A path is regular only when no folder above the app is hidden, belongs to a virtual machine
  // (Parallels folders in any case, .vmwarevm, .PVM), is a framework, or is another bundle (.app
  // in any case, .bundle).
  const Case cases[] = {
      {"/Applications/Editor.app", true},
      {"/Users/ann/Applications/Editor.app", true},
      {"/Applications/.hidden/Editor.app", false},
      {"/Users/ann/Applications (Parallels)/Paint.app", false},
      {"/Users/ann/APPLICATIONS (PARALLELS)/Paint.app", false},
      {"/Users/ann/VMs/Win.vmwarevm/Notepad.app", false},
      {"/Users/ann/Parallels/Win.PVM/Apps/Notepad.app", false},
      {"/Library/Frameworks/Kit.framework/Versions/A/Helper.app", false},
      {"/Applications/Main.app/Contents/Library/LoginItems/Helper.app", false},
      {"/Applications/Main.APP/Contents/Helper.app", false},
      {"/Library/Tools.bundle/Contents/Tool.app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRegularAppPath(URL::fileURL(c.path)), c.regular) << c.path;
}

TEST_F(Volume, DiscoveryKeepsRootsAliasesAndRegistrations) {
  makeBundle(dir, "Applications/Editor.app", "com.example.editor", "Editor");
  makeBundle(dir, "Applications/Main.app", "com.example.main", "Main");
  makeBundle(dir, "Applications/Main.app/Contents/Library/LoginItems/Helper.app", "com.example.helper", "Helper");
  makeBundle(dir, "Applications/.hidden/Hidden.app", "com.example.hidden", "Hidden");
  makeBundle(dir, "Users/ann/Applications/Editor.app", "com.example.editor", "Editor");
  makeBundle(dir, "Users/ann/VM.pvm/Notepad.app", "com.example.notepad", "Notepad");
  makeBundle(dir, "Volumes/Ext/Aliased.app", "com.example.aliased", "Aliased");
  makeBundle(dir, "Volumes/Ext/Stranded.app", "com.example.stranded", "Stranded");
  makeBundle(dir, "Opt/Registered.app", "com.example.registered", "Registered");
  ASSERT_EQ(::symlink("/Volumes/Ext/Aliased.app", (dir / "Applications/Aliased.app").c_str()), 0);
  ASSERT_EQ(::symlink("/Volumes/Ext/Gone.app", (dir / "Applications/Gone.app").c_str()), 0);
  // The first line is a header. Every other non-empty line reads "identifier: path", and a
  // repeated identifier is kept each time, in order.
  dir.writeFile("private/var/db/tidewell/app-registrations",
                "header line\n"
                "com.example.registered: /Opt/Registered.app\n"
                "com.example.editor: /Applications/Editor.app\n"
                "com.example.missing: /Opt/Missing.app\n"
                "\n"
                "com.example.registered: /Opt/Registered.app\n");

  EXPECT_EQ(registeredBundleIDs(), (std::vector<std::string>{"com.example.registered", "com.example.editor",
                                                             "com.example.missing", "com.example.registered"}));

  auto paths = [&](const std::vector<URL>& urls) {
    std::set<std::string> out;
    for (const auto& u : urls) out.insert(u.path().substr(dir.path().size()));
    return out;
  };
  // Candidates include an unlinked app on /Volumes, an app known only by its registration, and
  // nested apps. The app under a hidden folder is left out.
  auto all = paths(appURLCandidates({}));
  EXPECT_TRUE(all.count("/Volumes/Ext/Stranded.app"));
  EXPECT_TRUE(all.count("/Opt/Registered.app"));  // only the registration knows it
  EXPECT_TRUE(all.count("/Applications/Main.app/Contents/Library/LoginItems/Helper.app"));  // nested ones count
  EXPECT_FALSE(all.count("/Applications/.hidden/Hidden.app"));

  // Installed apps lie under the given roots, or are reached through an alias in /Applications,
  // whose target path is what is reported. The broken Gone link, the stranded and registered apps,
  // the nested helper and the app in the .pvm folder are not counted.
  auto installed = paths(installedAppURLs({dir / "Applications", Locations::home()}));
  EXPECT_EQ(installed, (std::set<std::string>{"/Applications/Editor.app", "/Applications/Main.app",
                                              "/Users/ann/Applications/Editor.app", "/Volumes/Ext/Aliased.app"}));
}

// A root holds itself and what lies below it, never a neighbour whose name begins with
// the root's; an application in a Trash, or registered there, is not installed.
TEST_F(Volume, RootsAreFoldersAndTrashedApplicationsAreGone) {
  // ApplicationsOld and Users/ann2 only share a name prefix with a root and lie outside it. Apps
  // in the macOS or freedesktop trash are not installed, even when registered.
  makeBundle(dir, "Applications/Editor.app", "com.example.editor", "Editor");
  makeBundle(dir, "ApplicationsOld/Old.app", "com.example.old", "Old");
  makeBundle(dir, "Users/ann/Tool.app", "com.example.tool", "Tool");
  makeBundle(dir, "Users/ann2/Neighbour.app", "com.example.neighbour", "Neighbour");
  makeBundle(dir, "Users/ann/.Trash/Trashed.app", "com.example.trashed", "Trashed");
  makeBundle(dir, "Users/ann/.local/share/Trash/files/Binned.app", "com.example.binned", "Binned");
  dir.writeFile("private/var/db/tidewell/app-registrations",
                "header\ncom.example.trashed: /Users/ann/.Trash/Trashed.app\n");
  std::set<std::string> installed;
  for (const auto& u : installedAppURLs({dir / "Applications", Locations::home()})) {
    installed.insert(u.path().substr(dir.path().size()));
  }
  EXPECT_EQ(installed, (std::set<std::string>{"/Applications/Editor.app", "/Users/ann/Tool.app"}));
  // No candidate may pass through a hidden folder.
  for (const auto& u : appURLCandidates({})) EXPECT_EQ(u.path().find("/."), std::string::npos) << u.path();
}

// An alias in /Applications to an application on another mounted volume, which the
// walk of the root's volume never reaches, is a candidate like the others.
TEST_F(Volume, AliasTargetsOnAnotherVolumeAreCandidates) {
  dir.makeDir("Volumes/Ext");
  // Mounting a tmpfs needs privileges, so the test is skipped when the mount fails. The Unmount
  // guard detaches the mount on every way out of the test.
  if (::mount("tidewell-test", (dir / "Volumes/Ext").c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "Volumes/Ext"};
  makeBundle(dir, "Volumes/Ext/Aliased.app", "com.example.aliased", "Aliased");
  makeBundle(dir, "Volumes/Ext/Unaliased.app", "com.example.unaliased", "Unaliased");
  ASSERT_EQ(::symlink("/Volumes/Ext/Aliased.app", (dir / "Applications/Aliased.app").c_str()), 0);
  const URL aliased = url("Volumes/Ext/Aliased.app");

  // With no roots and with /Applications as a root, the alias target appears exactly once, and the
  // unaliased app on the other volume never appears.
  for (const auto& roots : {std::vector<std::string>{}, std::vector<std::string>{dir / "Applications"}}) {
    auto urls = appURLCandidates(roots);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), aliased), 1) << roots.size() << " roots";
    EXPECT_EQ(std::count(urls.begin(), urls.end(), url("Volumes/Ext/Unaliased.app")), 0);
  }
  auto installed = installedAppURLs({dir / "Applications", Locations::home()});
  EXPECT_EQ(installed, std::vector<URL>{aliased});
}

// The whole volume is searched, and a repeated search reads only what changed.
TEST(AppBundleIndex, FindsBundlesAnywhereAndRereadsOnlyChangedFolders) {
  test::TempDir dir;
  makeBundle(dir, "Users/Shared/Foo.app", "com.example.foo", "Foo");
  makeBundle(dir, "opt/vendor/Bar.APP", "com.example.bar", "Bar");
  makeBundle(dir, "opt/vendor/Bar.APP/Contents/Library/LoginItems/Inner.app", "com.example.inner", "Inner");
  dir.makeDir("var/lib/deep/a/b/c");
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "opt/loop").c_str()), 0);  // links are not followed
  auto relative = [&](const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.substr(dir.path().size()));
    return out;
  };

  // With age 0 every folder's earlier listing is trusted, so only folders whose entries changed
  // are read again.
  AppBundleIndex index(0);  // trust folders whatever their age
  const std::vector<std::string> expected = {"/Users/Shared/Foo.app", "/opt/vendor/Bar.APP",
                                             "/opt/vendor/Bar.APP/Contents/Library/LoginItems/Inner.app"};
  // The uppercase .APP extension counts, the nested Inner.app is found inside Bar.APP, and the
  // opt/loop link back to the root is not followed.
  EXPECT_EQ(relative(index.bundlePaths({dir.path()})), expected);
  const auto first = index.lastStatistics();
  // On the first call, every folder examined had to be listed.
  EXPECT_EQ(first.foldersListed, first.foldersExamined);

  // The second call lists nothing: opt lies inside the first scope, and no folder changed.
  EXPECT_EQ(relative(index.bundlePaths({dir.path(), dir / "opt"})), expected);  // a nested scope adds nothing
  EXPECT_EQ(index.lastStatistics().foldersListed, 0u);
  EXPECT_EQ(index.lastStatistics().foldersExamined, first.foldersExamined);

  makeBundle(dir, "var/lib/deep/a/b/New.app", "com.example.new", "New");
  auto withNew = expected;
  withNew.push_back("/var/lib/deep/a/b/New.app");
  EXPECT_EQ(relative(index.bundlePaths({dir.path()})), withNew);
  // Four folders are listed: b, whose entries changed, and New.app with its Contents and MacOS
  // folders.
  EXPECT_EQ(index.lastStatistics().foldersListed, 1u + 3u);  // b, whose entries changed, and New.app's inside
  ASSERT_EQ(::rename((dir / "Users/Shared/Foo.app").c_str(), (dir / "Users/Shared/Foo.old").c_str()), 0);
  // Renaming away the .app extension drops Foo from the results.
  EXPECT_EQ(relative(index.bundlePaths({dir.path()})),
            (std::vector<std::string>{"/opt/vendor/Bar.APP", "/opt/vendor/Bar.APP/Contents/Library/LoginItems/Inner.app",
                                      "/var/lib/deep/a/b/New.app"}));
}

// A stopped walk ends at its next folder with nothing; what it read serves the next call.
TEST(AppBundleIndex, AStoppedWalkEndsAtOnce) {
  test::TempDir dir;
  makeBundle(dir, "Applications/Foo.app", "com.example.foo", "Foo");
  for (int i = 0; i < 200; ++i) dir.makeDir("deep/" + std::to_string(i));
  AppBundleIndex index(0);
  int checks = 0;
  // The stop check returns true from its second call onward, so the walk ends early with an empty
  // result after examining fewer than 200 folders.
  EXPECT_TRUE(index.bundlePaths({dir.path()}, nullptr, [&] { return ++checks > 1; }).empty());
  EXPECT_LT(index.lastStatistics().foldersExamined, 200u);
  // The next call, without a stop check, completes and finds Foo.app.
  EXPECT_EQ(index.bundlePaths({dir.path()}), (std::vector<std::string>{dir / "Applications/Foo.app"}));
}

// The live Linux system keeps no application bundles: discovery does not walk its disk
// for them; its applications are what its package managers record.
TEST(AppDiscovery, TheLiveSystemIsNotWalkedForBundles) {
  // With the locations reset, the volume is the live system, and no candidate is an .app or nested
  // app path. Setting a root makes it a bundle volume again.
  Locations::reset();
  EXPECT_EQ(appSourcesOfVolume(), AppSources::linuxSystem);
  for (const auto& url : appURLCandidates({})) EXPECT_FALSE(isNestedAppPath(url) || url.path().ends_with(".app")) << url.path();
  test::TempDir dir;
  Locations::setRoot(dir.path());
  EXPECT_EQ(appSourcesOfVolume(), AppSources::bundleVolume);
  Locations::reset();
}

// With a scan's shared listings, folders another walk already read are not read again
// and the same bundles are found; folders changed since that walk (a bundle added, a
// bundle replaced by a link) are read afresh, so a link is never taken for a bundle.
TEST(AppBundleIndex, ListsThroughAScansSharedListings) {
  test::TempDir dir;
  makeBundle(dir, "Users/Shared/Foo.app", "com.example.foo", "Foo");
  makeBundle(dir, "opt/Bar.app", "com.example.bar", "Bar");
  dir.makeDir("var/lib/deep");
  auto listings = std::make_shared<platform::FolderListings>();
  platform::ParallelWalkOptions options;
  options.listings = listings;
  // The walk descends into every folder, so the shared listings hold all of them afterwards.
  platform::parallelWalk({dir.path()}, [](const platform::WalkEntry&) { return platform::WalkDecision::descend; },
                         options);
  const std::size_t walked = listings->foldersRead();

  AppBundleIndex unchanged(0);
  EXPECT_EQ(unchanged.bundlePaths({dir.path()}, listings.get()),
            (std::vector<std::string>{dir / "Users/Shared/Foo.app", dir / "opt/Bar.app"}));
  // A fresh index takes every folder from the shared listings and reads none itself.
  EXPECT_EQ(listings->foldersRead(), walked);

  // (File times tick coarser than the clock: the pause keeps the changes clearly after the walk.)
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  makeBundle(dir, "opt/New.app", "com.example.new", "New");
  std::filesystem::remove_all(dir / "Users/Shared/Foo.app");
  ASSERT_EQ(::symlink((dir / "opt/Bar.app").c_str(), (dir / "Users/Shared/Foo.app").c_str()), 0);
  AppBundleIndex index(0);
  const std::vector<std::string> expected = {dir / "opt/Bar.app", dir / "opt/New.app"};
  EXPECT_EQ(index.bundlePaths({dir.path()}, listings.get()), expected);
  // Two changed folders, opt and Users/Shared, are read again, plus New.app, its Contents and its
  // MacOS: 2 + 3 reads. Foo.app is now a link and is not reported.
  EXPECT_EQ(listings->foldersRead(), walked + 2 + 3);  // opt and Users/Shared, and New.app's inside
  // Without shared listings the index gives the same two paths.
  EXPECT_EQ(index.bundlePaths({dir.path()}), expected);
}

// The registration record is read in one pass however many identifiers it holds.
TEST_F(Volume, RegistrationsOfManyIdentifiers) {
  std::string record = "header\n";
  // 5000 registrations point at a missing app. An uppercase identifier then registers Seven, whose
  // bundle declares the identifier in lowercase.
  for (int i = 0; i < 5000; ++i) record += "com.example.app" + std::to_string(i) + ": /Applications/Missing.app\n";
  record += "COM.EXAMPLE.APP7: /Opt/Seven.app\n";
  makeBundle(dir, "Opt/Seven.app", "com.example.app7", "Seven");
  dir.writeFile("private/var/db/tidewell/app-registrations", record);
  auto all = appURLCandidates({});
  // Seven.app must appear exactly once among the candidates.
  EXPECT_EQ(std::count(all.begin(), all.end(), URL::fileURL(dir / "Opt/Seven.app")), 1);
}

TEST(MacApp, BundleIDWritesAreSeenByLaterReads) {
  // An app made with an identifier and a name starts with no nested identities.
  auto app = MacApp::make("com.example.main", CaseInsensitiveString("Example"));
  EXPECT_TRUE(app->bundleIDs().empty());
  app->setBundleIDs({"com.example.a", "com.example.b"});
  EXPECT_EQ(app->bundleIDs().size(), 2u);
  // The organization compares equal to "example" ignoring case.
  EXPECT_EQ(app->organization, CaseInsensitiveString("example"));
}

}  // namespace
}  // namespace tw
