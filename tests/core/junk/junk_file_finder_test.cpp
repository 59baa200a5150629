/*
 * Runs the junk finder over a fake filesystem tree in a temporary folder and checks what reaches
 * its delegate. A Recorder delegate turns each found item into a "category:path" string in a set,
 * logs stage events and progress fractions in arrival order, and sets done on completion.
 * JunkFileFinderTest points platform::Locations at the temporary root and home, starts a finder,
 * spins the main queue until done, and makes paths relative to the root for comparison.
 * AppJunkTest adds a rule set, installed app bundles and per-identifier cache and log folders to
 * check how application junk is grouped, switched and excluded.
 */
#include "core/junk/junk_file_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/rules/app_file_rule.h"
#include "core/foundation/case_insensitive_string.h"
#include "core/rules/rule_manager.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "tests/support/app_bundle.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using platform::MainQueue;

namespace {

// Everything the delegate hears, in order of arrival.
class Recorder : public JunkFileFinderDelegate {
 public:
  // Current-path reports are dropped; the tests compare only items, sizes, stage events and
  // progress.
  void junkFileFinderCurrent(const platform::URL&) override {}
  // Fractions are kept in order so a test can check the first one that arrived.
  void junkFileFinderProgress(double fraction) override { progress.push_back(fraction); }
  void junkFileFinderFoundSystemCache(const File& f) override { add("cache", f); }
  void junkFileFinderFoundSystemLog(const File& f) override { add("log", f); }
  void junkFileFinderFoundTrashItem(const File& f) override { add("trash", f); }
  void junkFileFinderSystemScanCompleted() override { events.push_back("systemDone"); }
  // The event is logged once per call whatever the batch holds, so the stage shows in the event
  // sequence even when no image was found.
  void junkFileFinderFoundDiskImages(const std::vector<File>& files) override {
    events.push_back("diskImages");
    for (const auto& f : files) add("dmg", f);
  }
  // Application reports go straight into items rather than through add, so no duplicate check or
  // size is recorded; the key holds the identifier as well as the full path.
  void junkFileFinderFoundAppJunk(const MacAppJunkFile& junk) override {
    for (const auto& f : junk.files) items.insert("app:" + junk.bundleID.origin() + ":" + f.url().path());
  }
  void junkFileFinderFoundIdentifierJunk(const AppJunkFile& junk) override {
    for (const auto& f : junk.files) items.insert("id:" + junk.id.origin() + ":" + f.url().path());
  }
  void junkFileFinderFoundInternetCache(const MacAppJunkFile& junk) override {
    for (const auto& f : junk.files) items.insert("web:" + junk.bundleID.origin() + ":" + f.url().path());
  }
  void junkFileFinderFoundPurgeableSpace(const File& f) override { add("purgeable", f); }
  // The event is logged before done is set; the run loops poll done, so everything logged up to
  // here is visible when they return.
  void junkFileFinderCompleted() override {
    events.push_back("completed");
    done = true;
  }
  // The set's insert yields false for a "category:path" already present, which fails the test;
  // sizes are keyed by path alone, e.g. a 7-byte loose.bin stores
  // sizes["<root>/Library/Caches/loose.bin"] = 7.
  void add(const std::string& category, const File& f) {
    const bool fresh = items.insert(category + ":" + f.url().path()).second;
    EXPECT_TRUE(fresh) << "reported twice: " << f.url().path();
    sizes[f.url().path()] = f.size();
  }

  // "category:absolute path" strings; as a set, comparisons ignore the order reports arrived in.
  std::set<std::string> items;
  std::map<std::string, std::int64_t> sizes;
  // Stage events in arrival order, so tests can check the order of system stage, disk images and
  // completion.
  std::vector<std::string> events;
  std::vector<double> progress;
  bool done = false;
};

// The chained assignment sets all four system switches true; every other switch stays as a
// default-constructed config holds it.
JunkFileFinderConfig systemOnly() {
  JunkFileFinderConfig config;
  config.systemCaches = config.systemLogs = config.trashFiles = config.purgeableSpace = true;
  return config;
}

class JunkFileFinderTest : public ::testing::Test {
 protected:
  // Creates the folders the system scan looks in, then redirects root and home lookups into the
  // temporary tree so no real system path is read.
  void SetUp() override {
    home = root / "Users/u";
    root.makeDir("Users/u/.Trash");
    root.makeDir("Library/Caches");
    root.makeDir("Library/Logs");
    root.makeDir("private/var/log");
    platform::Locations::setRoot(root.path());
    platform::Locations::setHome(home);
  }
  // Resets the locations so later tests and suites see the real root and home again.
  void TearDown() override { platform::Locations::reset(); }

  // Each call makes a new finder but reuses the fixture's recorder, so a second run must replace
  // recorder first or the earlier items remain.
  std::set<std::string> run(const JunkFileFinderConfig& config, const std::vector<std::string>& excluded = {}) {
    finder = JunkFileFinder::make();
    finder->delegate = recorder;
    std::vector<platform::URL> urls;
    for (const auto& path : excluded) urls.push_back(platform::URL::fileURL(root / path));
    finder->exclubeFilesUrls = urls;
    finder->start(config);
    // A timeout is recorded as a failure yet the items gathered so far are still returned and
    // compared.
    EXPECT_TRUE(MainQueue::runUntil([&] { return recorder->done; }, std::chrono::seconds(30)));
    std::set<std::string> relative;
    for (const auto& item : recorder->items) {
      // Splits at the first colon, e.g. "cache:/tmp/r/Library/Caches/loose.bin" with root "/tmp/r"
      // becomes "cache:/Library/Caches/loose.bin"; a path not under the root stays absolute.
      auto colon = item.find(':');
      std::string path = item.substr(colon + 1);
      // rfind with position 0 only checks whether the path starts with the root.
      if (path.rfind(root.path(), 0) == 0) path = path.substr(root.path().size());
      relative.insert(item.substr(0, colon + 1) + path);
    }
    return relative;
  }

  test::TempDir root;
  std::string home;
  // Held as a shared pointer because the finder's delegate is assigned from it, and tests may swap
  // in a fresh or subclassed recorder.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<JunkFileFinder> finder;  // kept alive for late deliveries
};

}  // namespace

// Pins the log-name filter: the exact pattern first, then names it accepts and rejects.
TEST(JunkLogNames, AcceptsAndRejectsAsTheFilterIsWritten) {
  // Worked cases: "wifi-2023.log" matches as "wifi", then "-" (a non-letter) and "2023", then
  // ".log"; "installer.log" fails because "e" after "install" is a letter; "system.log3.gz" passes
  // through the digits-plus-".gz" tail, while "system.log.gz" and "system.log.0.gz" fail it.
  EXPECT_EQ(JunkFileFinder::logNamePattern(),
            R"(^(?:install|system|wifi|fsck_apfs|fsck_hfs)(?:[^A-Za-z].+?)?\.log(?:\d+\.gz)?$)");
  // "asl", "DiagnosticMessages" and "daily.out" do not fit the pattern yet are accepted, while
  // "ASL", "weekly.out" and "syslog" are not, so further names are accepted besides the pattern,
  // matched with their letter case.
  const std::pair<const char*, bool> cases[] = {
      {"system.log", true},      {"install.log", true},      {"wifi-2023.log", true},  {"fsck_apfs.log", true},
      {"system.log3.gz", true},  {"wifi-old.log", true},     {"fsck_hfs.log", true},   {"asl", true},
      {"DiagnosticMessages", true}, {"daily.out", true},
      {"system.log.0.gz", false}, {"installer.log", false}, {"Install.log", false},  {"install.log.bak", false},
      {"system.log.gz", false},  {"weekly.out", false},      {"syslog", false},        {"ASL", false},
  };
  // The name is streamed into the message so a failing case says which name broke.
  for (const auto& [name, accepted] : cases) EXPECT_EQ(JunkFileFinder::isSystemLogName(name), accepted) << name;
}

TEST_F(JunkFileFinderTest, EveryCategoryReportsItsItemsOnceWithSkipListAndNameFilter) {
  // The number is the file's size in bytes, as the later size check of loose.bin (7) shows.
  root.writeFile("Library/Caches/com.vendor.tool/data", 100);
  // Neither this folder nor "Desktop Pictures" appears in the expected set: those names are
  // skipped, and only by the letter case written here.
  root.writeFile("Library/Caches/ColorSync/profile", 10);
  root.writeFile("Library/Caches/colorsync/profile", 10);  // another letter case is reported
  root.writeFile("Library/Caches/Desktop Pictures/a.png", 10);
  // A plain file directly in Caches is reported as itself rather than through a folder.
  root.writeFile("Library/Caches/loose.bin", 7);
  // Subfolders of every cache location are reported whole, here one below System/Library/Caches.
  root.writeFile("System/Library/Caches/com.apple.coresymbolicationd/x", 5);
  // Log folders such as DiagnosticReports and the diagnostics store are likewise reported as a
  // single item each.
  root.writeFile("Library/Logs/DiagnosticReports/crash.ips", 3);
  root.writeFile("private/var/db/diagnostics/store", 4);
  // Four of these names pass the log filter; install.log.bak, installer.log and Install.log must
  // stay out of the results.
  for (const char* name : {"install.log", "system.log3.gz", "wifi-old.log", "daily.out", "install.log.bak",
                           "installer.log", "Install.log"}) {
    root.writeFile(std::string("private/var/log/") + name, 1);
  }
  // A folder named asl passes the name filter and is reported as one item.
  root.makeDir("private/var/log/asl");
  // Trash entries are reported at top level, an empty folder as much as a file.
  root.writeFile("Users/u/.Trash/old.txt", 9);
  root.makeDir("Users/u/.Trash/folder");

  const auto items = run(systemOnly());
  const std::set<std::string> expected{
      "cache:/Library/Caches/com.vendor.tool",
      "cache:/Library/Caches/colorsync",
      "cache:/Library/Caches/loose.bin",
      "cache:/System/Library/Caches/com.apple.coresymbolicationd",
      "log:/Library/Logs/DiagnosticReports",
      "log:/private/var/db/diagnostics",
      "log:/private/var/log/install.log",
      "log:/private/var/log/system.log3.gz",
      "log:/private/var/log/wifi-old.log",
      "log:/private/var/log/daily.out",
      "log:/private/var/log/asl",
      "trash:/Users/u/.Trash/old.txt",
      "trash:/Users/u/.Trash/folder",
  };
  // Each category lists its items exactly once, and Recorder's add would already have failed on
  // any repeat.
  EXPECT_EQ(items, expected);
  // Sizes are keyed by absolute path, so the key is built with root / path.
  EXPECT_EQ(recorder->sizes[root / "Library/Caches/loose.bin"], 7);
  // A folder's size is only required to be positive, not any exact total.
  EXPECT_GT(recorder->sizes[root / "Library/Caches/com.vendor.tool"], 0);
  // No purgeable estimate on this system: nothing is reported for it.
  EXPECT_EQ((std::vector<std::string>{"systemDone", "diskImages", "completed"}), recorder->events);
}

// Exclusions at several depths in caches, logs, the diagnostics store, the asl folder and the
// trash, in one run.
TEST_F(JunkFileFinderTest, ExclusionsHoldAtEveryDepthInEveryCategory) {
  root.writeFile("Library/Caches/Foo/Bar/keep", 1);
  root.writeFile("Library/Caches/Foo/Baz", 2);
  root.writeFile("Library/Caches/Foo/Deep/A/x", 3);
  root.writeFile("Library/Caches/Foo/Deep/B", 4);
  root.writeFile("Library/Caches/Fox", 5);     // excluded by the string prefix "Fo"
  root.writeFile("Library/Caches/Other", 6);
  root.writeFile("Library/Caches/FooBar", 6);  // "Foo/..." exclusions are not inside it
  root.writeFile("System/Library/Caches/com.apple.coresymbolicationd/keep", 1);
  root.writeFile("System/Library/Caches/com.apple.coresymbolicationd/spare", 1);
  // Vendor holds an excluded log, so it is reported as its remaining entry old.log.
  root.writeFile("Library/Logs/Vendor/keep.log", 1);
  root.writeFile("Library/Logs/Vendor/old.log", 1);
  root.writeFile("private/var/db/diagnostics/keep", 1);
  root.writeFile("private/var/db/diagnostics/spare", 1);
  // The only log file here is excluded, so the var/log file check reports nothing but asl's spare
  // entry.
  root.writeFile("private/var/log/install.log", 1);
  root.writeFile("private/var/log/asl/keep.asl", 1);
  root.writeFile("private/var/log/asl/spare.asl", 1);
  root.writeFile("Users/u/.Trash/secret/x", 1);
  root.writeFile("Users/u/.Trash/album/keep.jpg", 1);
  root.writeFile("Users/u/.Trash/album/spare.jpg", 1);
  root.writeFile("Users/u/.Trash/plain", 1);

  // Worked case for Foo: Bar is excluded, so Foo splits into Bar, Baz and Deep; Bar drops and Deep
  // holds Deep/A, so it splits again into B. Trash/secret goes whole with x inside it; album
  // splits into spare.jpg.
  auto items = run(systemOnly(), {"Library/Caches/Foo/Bar", "Library/Caches/Foo/Deep/A",
                                  "System/Library/Caches/com.apple.coresymbolicationd/keep",
                                  "Library/Logs/Vendor/keep.log", "private/var/db/diagnostics/keep",
                                  "private/var/log/install.log", "private/var/log/asl/keep.asl",
                                  "Users/u/.Trash/secret", "Users/u/.Trash/album/keep.jpg"});
  // Every excluded path stays out, and so does every folder holding one: its other
  // entries are reported instead, down to each excluded path (both of those under Foo).
  EXPECT_EQ(items, (std::set<std::string>{
                       "cache:/Library/Caches/Foo/Baz",
                       "cache:/Library/Caches/Foo/Deep/B",
                       "cache:/Library/Caches/Fox",
                       "cache:/Library/Caches/FooBar",
                       "cache:/Library/Caches/Other",
                       "cache:/System/Library/Caches/com.apple.coresymbolicationd/spare",
                       "log:/Library/Logs/Vendor/old.log",
                       "log:/private/var/db/diagnostics/spare",
                       "log:/private/var/log/asl/spare.asl",
                       "trash:/Users/u/.Trash/album/spare.jpg",
                       "trash:/Users/u/.Trash/plain",
                   }));

  // An exclusion is a string prefix: "Fo" keeps Foo, Fox and FooBar.
  recorder = std::make_shared<Recorder>();
  // recorder was replaced on the line before, so only this run's reports are compared.
  items = run(systemOnly(), {"Library/Caches/Fo"});
  for (const char* kept : {"Foo", "Fox", "FooBar"}) {
    // rfind at position 0 not equal to 0 means no item starts with that folder's path, so Foo, Fox
    // and FooBar are all gone while Other stays.
    for (const auto& item : items) EXPECT_NE(item.rfind(std::string("cache:/Library/Caches/") + kept, 0), 0u) << item;
  }
  EXPECT_TRUE(items.count("cache:/Library/Caches/Other"));
}

// Directory links inside the cache and trash pointing into Documents.
TEST_F(JunkFileFinderTest, ALinkInAJunkFolderIsAnItemNeverAWayIn) {
  root.writeFile("Users/u/Documents/thesis.txt", "mine");
  root.writeFile("Users/u/Documents/notes/keep", "mine");
  root.writeFile("Library/Caches/Foo2/blob", 1);
  std::filesystem::create_directory_symlink(root / "Users/u/Documents", root / "Library/Caches/Foo2/link");
  std::filesystem::create_directory_symlink(root / "Users/u/Documents", root / "Users/u/.Trash/link");
  // The exclusions name paths reached through each link, yet the links are reported as single
  // items and nothing under Documents appears, so the scan does not descend through a link.
  const auto items = run(systemOnly(), {"Library/Caches/Foo2/link/notes", "Users/u/.Trash/link/notes"});
  EXPECT_EQ(items, (std::set<std::string>{"cache:/Library/Caches/Foo2/blob", "cache:/Library/Caches/Foo2/link",
                                          "trash:/Users/u/.Trash/link"}));
}

// With every switch off, the stages still report and the scan completes.
TEST_F(JunkFileFinderTest, NothingAskedForReportsTheStagesAndCompletes) {
  root.writeFile("Library/Caches/x", 1);
  // A cache file exists but no category is asked for, so no item is reported.
  const auto items = run(JunkFileFinderConfig{});
  EXPECT_TRUE(items.empty());
  EXPECT_EQ((std::vector<std::string>{"systemDone", "diskImages", "completed"}), recorder->events);
  // Progress may arrive on the main queue after completion, so the queue is run again for up to 2
  // seconds before checking.
  MainQueue::runUntil([&] { return !recorder->progress.empty(); }, std::chrono::seconds(2));
  ASSERT_FALSE(recorder->progress.empty());
  // EXPECT_DOUBLE_EQ allows rounding in the computed fraction.
  EXPECT_DOUBLE_EQ(recorder->progress.front(), 1.0 / 15.0);
}

TEST_F(JunkFileFinderTest, StopReportsNothingMore) {
  // Enough cache folders that the scan is still running when stop is called.
  for (int i = 0; i < 200; ++i) root.writeFile("Library/Caches/c" + std::to_string(i) + "/f", 1);
  auto finder = JunkFileFinder::make();
  finder->delegate = recorder;
  finder->start(JunkFileFinderConfig::all());
  // stop follows start on the same thread, before the main queue has run; the count taken next is
  // what had arrived by then.
  finder->stop();
  const std::size_t seen = recorder->items.size();
  // The predicate is never true, so the queue runs the full half second and dispatches every
  // pending delivery; none may add an item or signal completion.
  MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(recorder->items.size(), seen);
  EXPECT_FALSE(recorder->done);
}

TEST_F(JunkFileFinderTest, DiskImagesComeFromTheHomeFolder) {
  root.writeFile("Users/u/Downloads/tool.dmg", 12);
  // This image sits under an excluded folder and must not be reported.
  root.writeFile("Users/u/Downloads/skip/other.dmg", 12);
  // Outside the home folder, so it is not looked at.
  root.writeFile("Elsewhere/outside.dmg", 12);
  JunkFileFinderConfig config;
  config.dmgFiles = true;
  const auto items = run(config, {"Users/u/Downloads/skip"});
  EXPECT_EQ(items, (std::set<std::string>{"dmg:/Users/u/Downloads/tool.dmg"}));
}

namespace {

// Rules for the AppJunkTest fixture. The "*" section applies to every application: a cache
// folder's whole name is captured as the identifier, a log folder's name only when it contains a
// dot, and names like loose7 match with no identifier at all. The second section is a family rule
// for identifiers matching the com.vendor. pattern, claiming one fixed shared folder.
const char* kJunkRules = R"(
"*":
  caches:
    cache:
      - "Home/Library/Caches/^(?<id>.+)$"
  logs:
    log:
      - "Home/Library/Logs/^(?<id>[^.]+\\..+)$"
      - "Home/Library/Logs/^loose[0-9]+$"
"*com\\.vendor\\..+":
  caches:
    cache:
      - "Home/Library/VendorStore/Shared"
)";

class AppJunkTest : public JunkFileFinderTest {
 protected:
  void SetUp() override {
    JunkFileFinderTest::SetUp();
    // Root, home and home's Library folder are given as pattern roots, so "Home/Library/..." in
    // the rules resolves into the temporary home.
    PatternRoots roots{root.path(), home, home + "/Library", std::nullopt};
    manager = std::make_unique<RuleManager>(kJunkRules, roots);
    forest = std::make_unique<AppFileRule>(*manager, true);
    // Three installed bundles; com.gone.Tool and com.quiet.App get junk folders below but no
    // bundle.
    app("com.vendor.Editor", "Editor");
    app("com.apple.dt.Xcode", "Xcode");
    app("com.google.Chrome", "Chrome");
    root.writeFile("Users/u/Library/Caches/com.vendor.Editor/c", 10);
    root.writeFile("Users/u/Library/Logs/com.vendor.Editor/l", 10);
    root.writeFile("Users/u/Library/Caches/com.apple.dt.Xcode/c", 10);
    root.writeFile("Users/u/Library/Caches/com.google.Chrome/c", 10);
    // No installed application has this identifier, so its cache is reported as identifier junk.
    root.writeFile("Users/u/Library/Caches/com.gone.Tool/c", 10);
    // Excluded by identifier in scan, so it appears in no expected set.
    root.writeFile("Users/u/Library/Caches/com.quiet.App/c", 10);
  }
  void app(const std::string& id, const std::string& name) {
    test::writeAppBundle(root, "Applications/" + name + ".app", id, name);
  }
  // Unlike run, items keep their identifier and are shortened by the home Library prefix, e.g.
  // "app:com.vendor.Editor:<home>/Library/Caches/com.vendor.Editor" becomes
  // "app:com.vendor.Editor:Caches/com.vendor.Editor".
  std::set<std::string> scan(const JunkFileFinderConfig& config) {
    auto finder = JunkFileFinder::make(AppJunkFinder::make(*forest));
    finder->delegate = recorder;
    finder->exclubeAppIds = std::vector<std::string>{"com.quiet.App"};
    finder->start(config);
    EXPECT_TRUE(MainQueue::runUntil([&] { return recorder->done; }, std::chrono::seconds(30)));
    std::set<std::string> out;
    const std::string prefix = home + "/Library/";
    for (const auto& item : recorder->items) {
      auto at = item.find(prefix);
      out.insert(at == std::string::npos ? item : item.substr(0, at) + item.substr(at + prefix.size()));
    }
    return out;
  }
  // Declared before forest, so it is destroyed after forest, which was built from it.
  std::unique_ptr<RuleManager> manager;
  std::unique_ptr<AppFileRule> forest;
};

}  // namespace

// Editor's caches and logs are its application junk, Xcode's cache needs the xcode switch,
// Chrome's cache comes as an internet cache, and the uninstalled Tool comes under its identifier.
TEST_F(AppJunkTest, EveryApplicationCategoryOn) {
  JunkFileFinderConfig config;
  config.appCaches = config.appLogs = config.xcode = config.internetCaches = true;
  EXPECT_EQ(scan(config), (std::set<std::string>{
                              "app:com.vendor.Editor:Caches/com.vendor.Editor",
                              "app:com.vendor.Editor:Logs/com.vendor.Editor",
                              "app:com.apple.dt.Xcode:Caches/com.apple.dt.Xcode",
                              "web:com.google.Chrome:Caches/com.google.Chrome",
                              "id:com.gone.Tool:Caches/com.gone.Tool",
                          }));
}

// With logs alone, caches of every kind are gone, including Xcode's and Chrome's, leaving only
// Editor's log folder.
TEST_F(AppJunkTest, SwitchesDropTheirKindsAndXcode) {
  JunkFileFinderConfig config;
  config.appLogs = true;  // no caches, no Xcode, no internet caches
  EXPECT_EQ(scan(config), (std::set<std::string>{
                              "app:com.vendor.Editor:Logs/com.vendor.Editor",
                          }));
}

TEST_F(AppJunkTest, UnclaimedFilesGoUnderTheirIdentifierOrAloneUnderTheirName) {
  // Without installed applications nothing claims a match without an identifier.
  std::filesystem::remove_all(root / "Applications");
  // Matches the identifier-less log rule, so it can only be reported under its own name.
  root.writeFile("Users/u/Library/Logs/loose7", 10);
  JunkFileFinderConfig config;
  config.appCaches = config.appLogs = true;
  // With no bundles, every identifier-bearing match is identifier junk, and loose7 is grouped
  // under its file name.
  EXPECT_EQ(scan(config), (std::set<std::string>{
                              "id:com.vendor.Editor:Caches/com.vendor.Editor",
                              "id:com.vendor.Editor:Logs/com.vendor.Editor",
                              "id:com.apple.dt.Xcode:Caches/com.apple.dt.Xcode",
                              "id:com.google.Chrome:Caches/com.google.Chrome",
                              "id:com.gone.Tool:Caches/com.gone.Tool",
                              "id:loose7:Logs/loose7",
                          }));
}

TEST_F(AppJunkTest, AMatchWithoutIdentifierIsNoInstalledApplicationsJunk) {
  // A match of the rule for every application names no application: it is reported
  // alone, never as the junk of each installed one. A family rule's match belongs to
  // the installed family, reported once however many of its members are installed.
  app("com.vendor.Viewer", "Viewer");
  // Also matched without an identifier while applications are installed.
  root.writeFile("Users/u/Library/Logs/loose7", 10);
  // Claimed by the family rule, which both installed com.vendor applications match.
  root.writeFile("Users/u/Library/VendorStore/Shared/blob", 10);
  JunkFileFinderConfig config;
  config.appCaches = config.appLogs = config.xcode = config.internetCaches = true;
  auto items = scan(config);
  const std::vector<std::string> family{"app:com.vendor.Editor:VendorStore/Shared",
                                        "app:com.vendor.Viewer:VendorStore/Shared"};
  // Exactly one of the two family members gets the shared folder; which one is not fixed, so both
  // keys are counted.
  EXPECT_EQ(items.count(family[0]) + items.count(family[1]), 1u);
  // Removes whichever family entry appeared so the rest can be compared exactly.
  for (const auto& item : family) items.erase(item);
  EXPECT_EQ(items, (std::set<std::string>{
                       "app:com.vendor.Editor:Caches/com.vendor.Editor",
                       "app:com.vendor.Editor:Logs/com.vendor.Editor",
                       "app:com.apple.dt.Xcode:Caches/com.apple.dt.Xcode",
                       "web:com.google.Chrome:Caches/com.google.Chrome",
                       "id:com.gone.Tool:Caches/com.gone.Tool",
                       "id:loose7:Logs/loose7",
                   }));
}

// A helper application inside another one is one of its identities: its caches are
// the holder's junk, reported once, not the junk of an application of its own.
TEST_F(AppJunkTest, AnApplicationNestedInAnotherIsPartOfIt) {
  // A login item bundle placed inside Editor's bundle, with an identifier of its own.
  test::writeAppBundle(root, "Applications/Editor.app/Contents/Library/LoginItems/Agent.app", "com.vendor.Editor.agent",
                       "Agent");
  // The agent's cache has its own folder and is expected under Editor's identifier, not the
  // agent's.
  root.writeFile("Users/u/Library/Caches/com.vendor.Editor.agent/c", 10);
  JunkFileFinderConfig config;
  config.appCaches = true;
  EXPECT_EQ(scan(config), (std::set<std::string>{
                              "app:com.vendor.Editor:Caches/com.vendor.Editor",
                              "app:com.vendor.Editor:Caches/com.vendor.Editor.agent",
                              "id:com.gone.Tool:Caches/com.gone.Tool",
                          }));
}

TEST_F(AppJunkTest, ExcludedApplicationsAndFilesAreLeftOut) {
  JunkFileFinderConfig config;
  config.appCaches = config.appLogs = true;
  // Built by hand instead of through scan so application and file exclusions can be set.
  auto finder = JunkFileFinder::make(AppJunkFinder::make(*forest));
  finder->delegate = recorder;
  // Excludes Editor by its bundle's location rather than its identifier.
  finder->exclubeAppUrls = std::vector<platform::URL>{platform::URL::fileURL(root / "Applications/Editor.app", true)};
  // Set before the file exists: an exclusion is a URL and needs nothing on disk.
  finder->exclubeFilesUrls = std::vector<platform::URL>{platform::URL::fileURL(home + "/Library/Logs/loose7")};
  root.writeFile("Users/u/Library/Logs/loose7", 10);
  finder->start(config);
  ASSERT_TRUE(MainQueue::runUntil([&] { return recorder->done; }, std::chrono::seconds(30)));
  // No report may mention Editor's identifier or loose7, in any category.
  for (const auto& item : recorder->items) {
    EXPECT_EQ(item.find("com.vendor.Editor"), std::string::npos) << item;
    EXPECT_EQ(item.find("loose7"), std::string::npos) << item;
  }
  // Raw items hold absolute paths, since scan's shortening is not used here.
  EXPECT_TRUE(recorder->items.count("id:com.gone.Tool:" + home + "/Library/Caches/com.gone.Tool"));
}

// Exclusions inside application cache folders split those folders into their remaining entries.
TEST_F(AppJunkTest, FoldersHoldingAnExcludedPathAreReportedAsTheirOtherEntries) {
  root.writeFile("Users/u/Library/Caches/com.vendor.Editor/keep/x", 10);
  root.writeFile("Users/u/Library/Caches/com.gone.Tool/deep/keep", 10);
  root.writeFile("Users/u/Library/Caches/com.gone.Tool/deep/spare", 10);
  root.writeFile("Users/u/Library/Caches/com.google.Chrome/keep", 10);
  JunkFileFinderConfig config;
  config.appCaches = config.appLogs = config.xcode = config.internetCaches = true;
  auto finder = JunkFileFinder::make(AppJunkFinder::make(*forest));
  finder->delegate = recorder;
  finder->exclubeAppIds = std::vector<std::string>{"com.quiet.App"};
  // Worked case for Tool: excluding deep/keep splits the folder into c and deep, and deep splits
  // again into spare.
  finder->exclubeFilesUrls = std::vector<platform::URL>{
      platform::URL::fileURL(home + "/Library/Caches/com.vendor.Editor/keep"),
      platform::URL::fileURL(home + "/Library/Caches/com.gone.Tool/deep/keep"),
      platform::URL::fileURL(home + "/Library/Caches/com.google.Chrome/keep")};
  finder->start(config);
  ASSERT_TRUE(MainQueue::runUntil([&] { return recorder->done; }, std::chrono::seconds(30)));
  const std::string caches = home + "/Library/Caches/";
  std::set<std::string> items;
  // Log reports are filtered out; only cache paths are compared.
  for (const auto& item : recorder->items) {
    if (item.find(caches) != std::string::npos) items.insert(item);
  }
  // Xcode's folder holds no exclusion and stays whole; Editor and Chrome become their lone file c.
  EXPECT_EQ(items, (std::set<std::string>{
                       "app:com.vendor.Editor:" + caches + "com.vendor.Editor/c",
                       "app:com.apple.dt.Xcode:" + caches + "com.apple.dt.Xcode",
                       "web:com.google.Chrome:" + caches + "com.google.Chrome/c",
                       "id:com.gone.Tool:" + caches + "com.gone.Tool/c",
                       "id:com.gone.Tool:" + caches + "com.gone.Tool/deep/spare",
                   }));
}

TEST_F(AppJunkTest, IdentifiersGroupWithoutRegardToCase) {
  // Same identifier as the fixture's com.gone.Tool apart from letter case.
  root.writeFile("Users/u/Library/Caches/com.Gone.tool/c", 10);
  // Captures each identifier group whole, to count files per report; other reports go to Recorder
  // as usual.
  class Grouping : public Recorder {
   public:
    void junkFileFinderFoundIdentifierJunk(const AppJunkFile& junk) override { groups.push_back(junk); }
    std::vector<AppJunkFile> groups;
  };
  auto grouping = std::make_shared<Grouping>();
  recorder = grouping;
  JunkFileFinderConfig config;
  config.appCaches = true;
  // The shortened item set is not needed; only the captured groups are checked.
  scan(config);
  std::vector<std::string> gone;
  for (const auto& group : grouping->groups) {
    // Lower-casing catches either spelling, so two separate groups would both be counted.
    if (lowercased(group.id.origin()) != "com.gone.tool") continue;
    gone.push_back(group.id.origin());
    // Both folders, one per spelling, fall in the single group.
    EXPECT_EQ(group.files.size(), 2u);
  }
  EXPECT_EQ(gone.size(), 1u) << "one application's junk, one report";
}

TEST_F(AppJunkTest, AStoppedScansLateReportsNeverReachTheNextScan) {
  // Stopped once its application stage has begun, and started again at once: the
  // first stage's end (always posted) and any report it made belong to it alone.
  class Restarting : public Recorder {
   public:
    // On the first system-stage end, posts a task that stops the scan and starts it again with the
    // same config.
    void junkFileFinderSystemScanCompleted() override {
      Recorder::junkFileFinderSystemScanCompleted();
      // The restarted scan's own system-stage end must not restart it again.
      if (restarted) return;
      restarted = true;
      platform::DispatchQueue::main()->async([this] {  // after the stage that started the application scan
        // The delegate holds only a weak reference, so it does not keep the finder alive; the
        // test's finder variable keeps it alive while the queue runs.
        auto running = finder.lock();
        running->stop();
        running->start(config);
      });
    }
    void junkFileFinderCompleted() override {
      Recorder::junkFileFinderCompleted();
      // Recorded at completion so the final count can show no item arrived afterwards.
      itemsAtCompletion = items.size();
    }
    std::weak_ptr<JunkFileFinder> finder;
    JunkFileFinderConfig config;
    bool restarted = false;
    std::size_t itemsAtCompletion = 0;
  };
  auto restarting = std::make_shared<Restarting>();
  restarting->config.appCaches = restarting->config.appLogs = true;
  auto finder = JunkFileFinder::make(AppJunkFinder::make(*forest));
  restarting->finder = finder;
  finder->delegate = restarting;
  finder->start(restarting->config);
  ASSERT_TRUE(MainQueue::runUntil([&] { return restarting->done; }, std::chrono::seconds(30)));
  // Runs the queue a further 300 ms with a never-true predicate so any late delivery from the
  // stopped scan would land.
  MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(300));  // anything late arrives
  EXPECT_TRUE(restarting->restarted);
  // Only the restarted scan completes; the stopped one does not report completion.
  EXPECT_EQ(std::count(restarting->events.begin(), restarting->events.end(), "completed"), 1);
  // The restarted scan still reports Editor's cache under Editor's identifier.
  EXPECT_TRUE(restarting->items.count("app:com.vendor.Editor:" + home + "/Library/Caches/com.vendor.Editor"));
  EXPECT_EQ(restarting->itemsAtCompletion, restarting->items.size()) << "results after the completion";
}
