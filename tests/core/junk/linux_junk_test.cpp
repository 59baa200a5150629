// The junk scan of a Linux system laid out in a temporary folder: every category
// reports what can go, nothing else, each item once, with exclusions holding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <map>
#include <set>

#include "core/junk/junk_file_finder.h"
#include "platform/junk_locations.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using platform::MainQueue;

namespace {

// Unlike the other Recorder, every report goes through add, and duplicates are keyed by path
// alone, so a path reported under two categories also fails.
class Recorder : public JunkFileFinderDelegate {
 public:
  void junkFileFinderCurrent(const platform::URL&) override {}
  void junkFileFinderProgress(double) override {}
  void junkFileFinderFoundSystemCache(const File& f) override { add("systemCaches", f.url().path()); }
  void junkFileFinderFoundSystemLog(const File& f) override { add("macLogs", f.url().path()); }
  void junkFileFinderFoundTrashItem(const File& f) override { add("trash", f.url().path()); }
  void junkFileFinderSystemScanCompleted() override {}
  void junkFileFinderFoundDiskImages(const std::vector<File>&) override {}
  void junkFileFinderFoundAppJunk(const MacAppJunkFile& junk) override {
    for (const auto& f : junk.files) add("app:" + junk.bundleID.origin(), f.url().path());
  }
  void junkFileFinderFoundIdentifierJunk(const AppJunkFile& junk) override {
    for (const auto& f : junk.files) add("id:" + junk.id.origin(), f.url().path());
  }
  void junkFileFinderFoundInternetCache(const MacAppJunkFile& junk) override {
    for (const auto& f : junk.files) add("web:" + junk.bundleID.origin(), f.url().path());
  }
  // Purgeable space has no file to name, so it is recorded under the path "/".
  void junkFileFinderFoundPurgeableSpace(const File&) override { add("purgeable", "/"); }
  // The generic item callback: the category key comes from junkCategoryKey, and the item's command
  // and size are kept by path for later checks.
  void junkFileFinderFoundItem(JunkCategory category, const JunkItem& item) override {
    add(junkCategoryKey(category), item.file.url().path());
    commands[item.file.url().path()] = item.command;
    sizes[item.file.url().path()] = item.file.size();
  }
  void junkFileFinderCompleted() override { done = true; }

  void add(const std::string& category, const std::string& path) {
    EXPECT_TRUE(reported.insert(path).second) << "reported twice: " << path;
    items.insert(category + ":" + path);
  }

  std::set<std::string> items, reported;
  std::map<std::string, std::vector<std::string>> commands;
  std::map<std::string, std::int64_t> sizes;
  bool done = false;
};

class LinuxJunk : public ::testing::Test {
 protected:
  void SetUp() override {
    // An os-release and a dpkg status file make the tree read as a Linux layout.
    root.writeFile("etc/os-release", "ID=debian\n");
    // The journal folders in the tests are named with this same 32-character string.
    root.writeFile("etc/machine-id", std::string(32, 'a') + "\n");
    root.writeFile("var/lib/dpkg/status", "");
    platform::Locations::setRoot(root.path());
    platform::Locations::setHome(root / "home/u");
  }
  void TearDown() override { platform::Locations::reset(); }

  // The items, each as "category:/path below the root".
  std::set<std::string> run(const JunkFileFinderConfig& config, const std::vector<std::string>& excluded = {}) {
    finder = JunkFileFinder::make();
    finder->delegate = recorder;
    std::vector<platform::URL> urls;
    for (const auto& path : excluded) urls.push_back(platform::URL::fileURL(root / path));
    finder->exclubeFilesUrls = urls;
    finder->start(config);
    EXPECT_TRUE(MainQueue::runUntil([&] { return recorder->done; }, std::chrono::seconds(30)));
    std::set<std::string> relative;
    for (const auto& item : recorder->items) {
      const auto at = item.find(root.path());
      relative.insert(item.substr(0, at) + item.substr(at + root.path().size()));
    }
    return relative;
  }

  test::TempDir root;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<JunkFileFinder> finder;
};

}  // namespace

TEST_F(LinuxJunk, EveryCategoryOffersWhatCanGoAndNothingElse) {
  // Fails early if the prepared tree is not taken as a Linux layout, since every expectation below
  // depends on it.
  ASSERT_TRUE(platform::JunkLocations::linuxLayout());
  // The system: databases and services' state beside the caches, live logs, the
  // journal's folder and active file.
  root.writeFile("var/cache/debconf/config.dat", 5);
  root.writeFile("var/cache/debconf/passwords.dat", 5);
  root.writeFile("var/cache/private/svc/state", 5);
  root.writeFile("var/cache/man/index.db", 5);
  // The apt lock and partial downloads stay; only finished archives and the package cache are
  // offered.
  root.writeFile("var/cache/apt/archives/lock", 0);
  root.writeFile("var/cache/apt/archives/partial/next.deb", 5);
  root.writeFile("var/cache/apt/archives/vim_9.0_amd64.deb", 5);
  root.writeFile("var/cache/apt/pkgcache.bin", 5);
  // The live syslog is not offered, only its rotated copy.
  root.writeFile("var/log/syslog", 5);
  root.writeFile("var/log/syslog.1", 5);
  // The active journal file is not itself offered; the journal folder is offered as a whole.
  root.writeFile("var/log/journal/" + std::string(32, 'a') + "/system.journal", 5);
  root.writeFile("var/log/journal/" + std::string(32, 'a') + "/system@" + std::string(32, 'b') +
                     "-0000000000000001-0000000000000001.journal",
                 std::string(200, '\0'));  // no entries: vacuum removes it whatever the limit
  root.writeFile("var/crash/app.crash", 5);
  // The home.
  root.writeFile("home/u/.cache/vlc/art/x", 5);
  root.writeFile("home/u/.cache/fontconfig/x", 5);
  root.writeFile("home/u/.cache/pip/http/x", 5);
  root.writeFile("home/u/.cache/thumbnails/normal/t.png", "not a png");
  root.writeFile("home/u/.cache/mozilla/firefox/p.default/cache2/x", 5);
  // Browser profile data outside the cache stays, as does anything in Documents.
  root.writeFile("home/u/.mozilla/firefox/p.default/places.sqlite", 5);
  root.writeFile("home/u/.local/share/Trash/files/old.txt", 5);
  root.writeFile("home/u/Documents/report.odt", 5);

  const auto items = run(JunkFileFinderConfig::all());
  const std::string journal = "/var/log/journal/" + std::string(32, 'a');
  EXPECT_EQ(items, (std::set<std::string>{
                       "packageCaches:/var/cache/apt/archives/vim_9.0_amd64.deb",
                       "packageCaches:/var/cache/apt/pkgcache.bin",
                       "systemLogs:/var/log/syslog.1",
                       "systemLogs:" + journal,
                       "crashReports:/var/crash/app.crash",
                       "thumbnails:/home/u/.cache/thumbnails/normal/t.png",
                       "developerCaches:/home/u/.cache/pip",
                       "id:vlc:/home/u/.cache/vlc",
                       "web:firefox:/home/u/.cache/mozilla/firefox/p.default/cache2",
                       "trash:/home/u/.local/share/Trash/files/old.txt",
                   }));
  // The journal goes through journalctl, and only what it would free is counted.
  EXPECT_EQ(recorder->commands[root / journal.substr(1)],
            (std::vector<std::string>{"journalctl", "--directory=" + journal, "--vacuum-size=100M"}));
  // Only a positive size is required of the journal item.
  EXPECT_GT(recorder->sizes[root / journal.substr(1)], 0);
}

TEST_F(LinuxJunk, ACategoryIsTheSameWhateverElseIsSelected) {
  root.writeFile("home/u/.cache/pip/http/x", 5);
  root.writeFile("home/u/.cache/google-chrome/Default/Cache/x", 5);
  root.writeFile("home/u/.cache/thumbnails/normal/t.png", "x");
  root.writeFile("home/u/.cache/vlc/x", 5);
  JunkFileFinderConfig caches;
  // User caches alone: pip, Chrome's cache and thumbnails are absent because each belongs to
  // another category.
  caches.appCaches = true;  // user caches alone: the others' folders stay theirs
  EXPECT_EQ(run(caches), (std::set<std::string>{"id:vlc:/home/u/.cache/vlc"}));
}

TEST_F(LinuxJunk, ExclusionsHoldForPathsAndCommands) {
  root.writeFile("var/log/syslog.1", 5);
  root.writeFile("var/log/journal/" + std::string(32, 'a') + "/system@" + std::string(32, 'b') +
                     "-0000000000000001-0000000000000001.journal",
                 std::string(200, '\0'));
  root.writeFile("home/u/.cache/pip/http/keep", 5);
  root.writeFile("home/u/.cache/pip/wheels/x", 5);
  root.writeFile("home/u/.cache/vlc/x", 5);
  JunkFileFinderConfig config = JunkFileFinderConfig::all();
  // "system@" is a string prefix of the archived journal file, so the exclusion reaches it;
  // pip/http splits pip into wheels; vlc is excluded whole.
  const auto items = run(config, {"var/log/journal/" + std::string(32, 'a') + "/system@", "home/u/.cache/pip/http",
                                  "home/u/.cache/vlc"});
  // The journal's command would reach an excluded file: not offered. The pip cache
  // holding an excluded folder is offered as its other entries.
  EXPECT_EQ(items, (std::set<std::string>{"systemLogs:/var/log/syslog.1", "developerCaches:/home/u/.cache/pip/wheels"}));
}

// Each tree gives its expected layout: Users plus an empty os-release is not Linux, a dpkg status
// alone is, an empty tree is not, and "/" is expected to be one, so the host must run Linux.
TEST(LinuxLayout, ToldFromWhatATreeHolds) {
  test::TempDir mac, linuxTree, empty;
  mac.makeDir("Users/u");
  mac.writeFile("etc/os-release", "");
  linuxTree.writeFile("var/lib/dpkg/status", "");
  for (const auto& [tree, expected] : std::vector<std::pair<std::string, bool>>{
           {mac.path(), false}, {linuxTree.path(), true}, {empty.path(), false}, {"/", true}}) {
    platform::Locations::setRoot(tree);
    EXPECT_EQ(platform::JunkLocations::linuxLayout(), expected) << tree;
  }
  // Restores the real root so later tests are unaffected.
  platform::Locations::reset();
}

// Removal commands run as argument vectors through the fixed program table, never a
// shell or PATH, and never under a prepared root.
TEST(JunkCommands, RunOnTheLiveSystemOnlyWithTheirArguments) {
  test::TempDir dir;
  const std::string record = dir / "args";
  // The fake program writes each argument on its own line to the record file and exits non-zero
  // when the first argument is "fail".
  const std::string fake = dir.writeFile("fake-journalctl", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                                                 record + "'\n[ \"$1\" != fail ]\n");
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  // Points the "journalctl" table entry at the fake script for this test.
  platform::SystemPrograms::setOverride("journalctl", fake);

  std::string error;
  // The program name itself is not passed on, and an argument holding spaces and shell punctuation
  // arrives as one unchanged argument.
  EXPECT_TRUE(runJunkCommand({"journalctl", "--vacuum-size=100M", "a b; rm -rf /"}, &error)) << error;
  std::ifstream in(record);
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(in, line)) seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string>{"--vacuum-size=100M", "a b; rm -rf /"}));

  // A non-zero exit makes the call fail with the exit status in the error text.
  EXPECT_FALSE(runJunkCommand({"journalctl", "fail"}, &error));
  EXPECT_NE(error.find("exited with 1"), std::string::npos) << error;
  // A name absent from the program table is refused.
  EXPECT_FALSE(runJunkCommand({"not-a-known-program"}, &error));

  // With the root redirected, even a known program is refused with an error naming the prepared
  // root.
  platform::Locations::setRoot(dir.path());
  EXPECT_FALSE(runJunkCommand({"journalctl", "--vacuum-size=100M"}, &error));
  EXPECT_NE(error.find("prepared root"), std::string::npos) << error;
  platform::Locations::reset();
  // Clears the overrides so the table holds only its own entries again.
  platform::SystemPrograms::clearOverrides();
}
