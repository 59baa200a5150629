// The uninstaller's scans on a tree laid out like a Linux desktop, with the shipped
// Linux rules: what an application is, its files, and which leftovers are offered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/apps/app_discovery.h"
#include "core/apps/app_bundle_loader.h"
#include "core/apps/linux_app_bundle.h"
#include "core/rules/app_file_rule.h"
#include "core/scan/app_file_finder.h"
#include "platform/linux/linux_applications.h"
#include "platform/locations.h"
#include "tests/support/temp_dir.h"
#include "tw_source_dir.h"

using namespace tw;
using platform::MainQueue;

namespace {

// Records each callback of both finder protocols in plain members, and sets one done flag per
// stage for the fixture's wait() to poll on the main queue. didFindApp is ignored because only the
// grouped result delivered at the end is checked.
class Recorder : public AppFileFinderDelegate, public LeftoverFileFinderDelegate {
 public:
  void didFindApp(const std::string&, const platform::URL&) override {}
  void didFindSubApp(const std::string& id) override { subApps.push_back(id); }
  void didFinishScanningApps(const AppGroups& apps) override {
    groups = apps;
    appsDone = true;
  }
  // Keyed by id.origin(), and the tests look entries up with plain strings such as "gimp".
  void didFindAppFiles(const CaseInsensitiveString& id, const AppFileSet& set) override { fileSets.emplace(id.origin(), set); }
  void didFinishScanningAppFiles() override { filesDone = true; }
  void didFindLeftover(const std::string& id) override { leftovers.push_back(id); }
  void didFinishScanningLeftovers() override { leftoversDone = true; }
  void didFindLeftoverFiles(const CaseInsensitiveString& id, const std::vector<AppFile>& files) override {
    leftoverFiles.emplace(id.origin(), files);
  }
  void didFinishScanningLeftoverFiles() override { leftoverFilesDone = true; }

  std::vector<std::string> subApps;
  AppGroups groups;
  std::map<std::string, AppFileSet> fileSets;
  std::vector<std::string> leftovers;
  std::map<std::string, std::vector<AppFile>> leftoverFiles;
  bool appsDone = false, filesDone = false, leftoversDone = false, leftoverFilesDone = false;
};

// Builds a minimal desktop entry. Extra lines such as StartupWMClass or X-Flatpak go after Exec
// and must carry their own trailing newline.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// A small Debian desktop: packages installed and removed, a flatpak, the user's home.
class LinuxAppFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home is a plain path inside the temporary root, handed to Locations and to the rule
    // patterns below.
    home = root / "home/u";
    // Installed: gimp (its entry, program and a conffile folder), openssh-client.
    status += "Package: gimp\nStatus: install ok installed\nArchitecture: amd64\nInstalled-Size: 2000\n\n";
    // Each dpkg status stanza ends with a blank line, which is why each ends in two newlines. The
    // text is only collected here; finishTree writes it.
    status += "Package: openssh-client\nStatus: install ok installed\nArchitecture: amd64\n\n";
    // Removed, configuration kept.
    status += "Package: audacity\nStatus: deinstall ok config-files\nConffiles:\n /etc/audacity/a.conf 00\n\n";
    // The .list file names the package's own paths. The app-files test expects /etc/gimp, listed
    // here, never to appear among gimp's files.
    root.writeFile("var/lib/dpkg/info/gimp.list",
                   "/usr/bin/gimp-2.10\n/usr/share/applications/gimp.desktop\n/etc/gimp\n/etc/gimp/gimprc\n");
    root.writeFile("var/lib/dpkg/info/openssh-client.list", "/usr/bin/ssh\n");
    // program() writes a shell script and marks it executable, so these are real runnable programs
    // in the tree.
    program("usr/bin/gimp-2.10");
    program("usr/bin/ssh");
    root.writeFile("usr/share/applications/gimp.desktop",
                   entry("GNU Image Manipulation Program", "gimp-2.10 %U", "StartupWMClass=gimp-2.10\n"));
    root.writeFile("etc/gimp/gimprc", "x");
    root.writeFile("etc/audacity/a.conf", "x");
    // A system flatpak.
    root.makeDir("var/lib/flatpak/app/org.kde.krita/x86_64/stable/c1/files");
    // A relative link from active to the commit folder c1. The discovery test expects krita's URL
    // to be that c1 folder.
    link("c1", root / "var/lib/flatpak/app/org.kde.krita/x86_64/stable/active");
    root.writeFile("var/lib/flatpak/exports/share/applications/org.kde.krita.desktop",
                   entry("Krita", "/usr/bin/flatpak run org.kde.krita", "X-Flatpak=org.kde.krita\n"));
    // What apt removed: hexchat (its folder below), ssh (a program of that name stays).
    root.writeFile("var/log/apt/history.log", "Remove: hexchat:amd64 (1), ssh:amd64 (1), dconf:amd64 (1)\n");

    // The home: installed applications' files, leftovers, shared folders, documents.
    for (const char* path : {".config/GIMP/gimprc", ".var/app/org.kde.krita/config/kritarc",
                             ".var/app/com.spotify.Client/cache/x", ".config/hexchat/hexchat.conf",
                             ".config/audacity/audacity.cfg", ".ssh/id_ed25519", ".config/dconf/user",
                             ".config/gtk-3.0/settings.ini", ".local/share/keyrings/login.keyring",
                             "Documents/hexchat/log.txt", ".cache/gimp/thumb"}) {
      root.writeFile("home/u/" + std::string(path), "x");
    }
    root.writeFile("home/u/.config/autostart/gimp-helper.desktop", entry("GIMP helper", "gimp-2.10 --no-interface"));
    // An absolute link to /etc from inside the flatpak data folder; a later test checks that it is
    // never offered as a leftover.
    link("/etc", home + "/.var/app/org.example.Escape");  // leads out of the home

    // The status file is written only here. Stanzas appended later need another finishTree call
    // before any scan sees them.
    finishTree();
    // The platform locations point at the temporary tree before the rules are parsed; TearDown
    // resets them after each test.
    platform::Locations::setRoot(root.path());
    platform::Locations::setHome(home);
    // Reads the shipped rule file from the source tree. If it cannot be opened, the iterators
    // yield an empty string rather than an error at this point.
    std::ifstream in(std::string(TW_SOURCE_DIR) + "/resources/linuxRuleInfo.yaml");
    std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The rule patterns resolve against the temporary root and home; the two optional roots are
    // left empty.
    manager = std::make_unique<RuleManager>(rules, PatternRoots{root.path(), home, std::nullopt, std::nullopt});
    forest = std::make_unique<AppFileRule>(*manager, true);
  }
  void TearDown() override {
    platform::Locations::reset();
    platform::LinuxSystem::forget();
  }

  void program(const std::string& path) {
    root.writeFile(path, "#!/bin/sh\n");
    ::chmod((root / path).c_str(), 0755);
  }
  void link(const std::string& target, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // An ASSERT in a void helper returns only from this helper, so SetUp goes on even after a
    // failed symlink.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  }
  void finishTree() { root.writeFile("var/lib/dpkg/status", status); }

  // Both delegate slots get the same Recorder, so the results of every stage land in one object.
  std::shared_ptr<AppFileFinder> makeFinder() {
    auto finder = AppFileFinder::make(*manager, *forest);
    finder->delegate = recorder;
    finder->leftoverDelegate = recorder;
    return finder;
  }
  // Runs the main queue until the flag turns true, or for at most 20 seconds. The flag is read by
  // reference, so changes made by callbacks on the queue are seen. It returns false on timeout, so
  // callers can ASSERT on it.
  bool wait(const bool& flag) { return MainQueue::runUntil([&] { return flag; }, std::chrono::seconds(20)); }

  // Runs the two leftover stages in the order they need: the list scan first, then a file scan
  // over exactly the IDs it reported. Paths are made relative to the temporary root, so root +
  // "/home/u/.config/hexchat" becomes "/home/u/.config/hexchat". They are grouped into sets per
  // ID, so their order does not matter.
  std::map<std::string, std::set<std::string>> leftoverFiles(const std::shared_ptr<AppFileFinder>& finder) {
    finder->startScanLeftoversList();
    EXPECT_TRUE(wait(recorder->leftoversDone));
    std::vector<CaseInsensitiveString> ids(recorder->leftovers.begin(), recorder->leftovers.end());
    finder->startScanLeftoverFiles(ids);
    EXPECT_TRUE(wait(recorder->leftoverFilesDone));
    std::map<std::string, std::set<std::string>> files;
    for (const auto& [id, list] : recorder->leftoverFiles) {
      auto& paths = files[id];
      for (const auto& file : list) paths.insert(file.url().path().substr(root.path().size()));
    }
    return files;
  }

  test::TempDir root;
  std::string home;
  std::string status;
  std::unique_ptr<RuleManager> manager;
  std::unique_ptr<AppFileRule> forest;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Exactly two groups: gimp from dpkg and krita from flatpak. openssh-client is installed without a
// desktop entry and is not among them.
TEST_F(LinuxAppFilesTest, ApplicationsAreWhatPackageManagersInstalled) {
  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  ASSERT_EQ(recorder->groups.size(), 2u);
  const auto& gimp = recorder->groups.at(CaseInsensitiveString("gimp"));
  ASSERT_EQ(gimp.size(), 1u);
  EXPECT_EQ(gimp[0]->url().path(), root / "usr/share/applications/gimp.desktop");
  // dpkg's Installed-Size is in KiB, so 2000 becomes 2000 × 1024 = 2,048,000 bytes.
  EXPECT_EQ(gimp[0]->reportedSize(), 2000 * 1024);
  // Its names: the package, its program and window class; no nested applications.
  const auto& ids = gimp[0]->bundleIDs();
  EXPECT_NE(std::find(ids.begin(), ids.end(), CaseInsensitiveString("gimp-2.10")), ids.end());
  EXPECT_TRUE(recorder->subApps.empty());
  const auto& krita = recorder->groups.at(CaseInsensitiveString("org.kde.krita"));
  // The application's URL is the commit folder that active resolves to, not the link itself.
  EXPECT_EQ(krita[0]->url().path(), root / "var/lib/flatpak/app/org.kde.krita/x86_64/stable/c1");
}

TEST_F(LinuxAppFilesTest, AnApplicationsFilesLeavePackageFilesAndDocumentsAlone) {
  auto finder = makeFinder();
  finder->scan();
  ASSERT_TRUE(wait(recorder->appsDone));
  // The file scan takes the groups delivered by the first scan, so the two waits must run in this
  // order.
  finder->startScanAppFiles(recorder->groups);
  ASSERT_TRUE(wait(recorder->filesDone));

  std::set<std::string> gimp;
  // Paths are taken relative to the root, as in leftoverFiles, so they can be compared with fixed
  // strings.
  for (const auto& file : recorder->fileSets.at("gimp").files) gimp.insert(file.url().path().substr(root.path().size()));
  // ~/.cache/gimp by its package name, ~/.config/GIMP by the rule for it, the autostart
  // entry that runs its program; /etc/gimp is the package's own (apt removes it).
  EXPECT_EQ(gimp, (std::set<std::string>{"/home/u/.cache/gimp", "/home/u/.config/GIMP",
                                         "/home/u/.config/autostart/gimp-helper.desktop"}));
  std::set<std::string> krita;
  for (const auto& file : recorder->fileSets.at("org.kde.krita").files) {
    krita.insert(file.url().path().substr(root.path().size()));
  }
  EXPECT_EQ(krita, (std::set<std::string>{"/home/u/.var/app/org.kde.krita"}));
}

TEST_F(LinuxAppFilesTest, LeftoversAreTheRemovedOnesFilesOnly) {
  auto finder = makeFinder();
  // The leftover list and its files come from the SetUp tree as it is.
  auto files = leftoverFiles(finder);
  // Most certain first: flatpak data, configuration kept by dpkg, a removed package's folder.
  EXPECT_EQ(recorder->leftovers, (std::vector<std::string>{"com.spotify.Client", "audacity", "hexchat"}));
  EXPECT_EQ(files["com.spotify.Client"], (std::set<std::string>{"/home/u/.var/app/com.spotify.Client"}));
  // The conffile goes with its folder: listed and counted once.
  EXPECT_EQ(files["audacity"], (std::set<std::string>{"/etc/audacity", "/home/u/.config/audacity"}));
  // Not the documents folder of the same name.
  EXPECT_EQ(files["hexchat"], (std::set<std::string>{"/home/u/.config/hexchat"}));
  // The reason text depends on why the ID became a leftover; audacity's comes from its
  // config-files status in the dpkg records.
  EXPECT_EQ(finder->leftoverReason("audacity"), "configuration of a removed package (apt purge removes it)");
}

TEST_F(LinuxAppFilesTest, NothingInstalledOrSharedIsEverALeftover) {
  // Removed packages whose names something installed or the desktop answers to, and a
  // flatpak data folder of an installed flatpak.
  root.writeFile("var/log/apt/history.log",
                 "Remove: gimp-2.10:amd64 (1), ssh:amd64 (1), dconf:amd64 (1), gtk-3.0:amd64 (1), keyrings:amd64 (1), "
                 "krita:amd64 (1), config:amd64 (1), local:amd64 (1), cache:amd64 (1)\n");
  // This folder matches the installed flatpak's Name, not its ID, and must still not be offered.
  root.writeFile("home/u/.config/krita/kritarc", "x");  // named after the installed flatpak's Name
  // A flatpak half removed (its folder left, nothing deployed) and one in a further installation.
  root.makeDir("var/lib/flatpak/app/org.half.Removed");
  root.writeFile("home/u/.var/app/org.half.Removed/data", "x");
  // A second flatpak installation, made known only through installations.d. Its deployed app
  // counts as installed, so its data folder is never a leftover.
  root.writeFile("etc/flatpak/installations.d/extra.conf", "[Installation \"extra\"]\nPath=/srv/flatpak\n");
  root.makeDir("srv/flatpak/app/org.extra.App/x86_64/stable/c2");
  link("c2", root / "srv/flatpak/app/org.extra.App/x86_64/stable/active");
  root.writeFile("home/u/.var/app/org.extra.App/data", "x");
  // A link under a removed program's name that leads to an installed application's folder.
  link("/home/u/.config/GIMP", home + "/.config/gimp-2.10");
  // The finder is made only now, after the tree was changed, so its scans see the new files.
  auto files = leftoverFiles(makeFinder());
  std::set<std::string> offered;
  for (const auto& [id, paths] : files) offered.insert(paths.begin(), paths.end());
  for (const char* never : {"/home/u/.config", "/home/u/.local", "/home/u/.cache", "/home/u/.ssh",
                            "/home/u/.config/dconf", "/home/u/.config/gtk-3.0",
                            "/home/u/.local/share/keyrings", "/home/u/.var/app/org.kde.krita",
                            "/home/u/.var/app/org.example.Escape", "/home/u/.config/gimp-2.10", "/home/u/.config/krita",
                            "/home/u/.var/app/org.half.Removed", "/home/u/.var/app/org.extra.App",
                            "/home/u/Documents/hexchat"}) {
    EXPECT_EQ(offered.count(never), 0u) << never;
  }
  // Only these two may be listed. hexchat is gone here because the rewritten history no longer
  // removes it.
  for (const auto& id : recorder->leftovers) {
    EXPECT_TRUE(id == "com.spotify.Client" || id == "audacity") << id;
  }
}

TEST_F(LinuxAppFilesTest, DiscoveryReadsRecordsAndSeesChanges) {
  // Two URLs at first: gimp and krita.
  const auto first = uninstallerAppURLs();
  EXPECT_EQ(first.size(), 2u);
  // A package installed since: its entry and its record.
  program("usr/bin/vlc");
  root.writeFile("usr/share/applications/vlc.desktop", entry("VLC", "vlc %U"));
  root.writeFile("var/lib/dpkg/info/vlc.list", "/usr/share/applications/vlc.desktop\n");
  status += "Package: vlc\nStatus: install ok installed\nInstalled-Size: 10\n\n";
  // The vlc stanza counts only once the status file is rewritten. Finding three on the second call
  // shows that discovery reads the records again instead of keeping its first answer.
  finishTree();
  const auto second = uninstallerAppURLs();
  EXPECT_EQ(second.size(), 3u);
  AppBundleLoader loader;
  auto bundle = loader.loadBundle(platform::URL::fileURL(root / "usr/share/applications/vlc.desktop"));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleID(), CaseInsensitiveString("vlc"));
  // A folder is not a loadable entry, so loadBundle gives an empty result.
  EXPECT_FALSE(loader.loadBundle(platform::URL::fileURL(root / "usr/share/applications")));
}

}  // namespace
