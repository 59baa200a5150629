// The readers of a Linux system's records: a prepared tree read as its own system would
// read it, dpkg's database, apt's history, desktop entries, flatpak and snap folders,
// the user's folders.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#include <filesystem>

#include "platform/linux/apt_history.h"
#include "platform/linux/desktop_entries.h"
#include "platform/linux/dpkg_database.h"
#include "platform/linux/flatpak_installations.h"
#include "platform/linux/snap_packages.h"
#include "platform/linux/startup_files.h"
#include "platform/linux/system_tree.h"
#include "platform/linux/user_folders.h"
#include "tests/support/temp_dir.h"

using namespace tw::platform;
using tw::test::TempDir;

namespace {

// Parent folders are created first because ::symlink does not create them; a failing ASSERT
// returns from this helper only.
void link(const std::string& target, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// ---------------------------------------------------------------------------------
// A prepared tree

TEST(SystemTree, AbsoluteLinksAndParentStepsStayInsideTheTree) {
  TempDir tmp;
  // Paths given to the tree are system paths, read as if tmp were the root.
  const SystemTree tree(tmp.path());
  tmp.writeFile("opt/app/app.desktop", "x");
  tmp.writeFile("etc/passwd-in-tree", "x");
  // An absolute target is resolved inside the tree, not on the host.
  link("/opt/app/app.desktop", tmp / "usr/share/applications/app.desktop");  // absolute: inside the tree
  // Parent steps beyond the root stop at the tree's root, so this lands on tmp/etc/passwd-in-tree.
  link("../../../../../../../etc/passwd-in-tree", tmp / "usr/share/applications/up.desktop");
  // The target is itself a link, so resolving must follow it to the final file.
  link("/usr/share/applications/app.desktop", tmp / "usr/share/applications/chain.desktop");
  link("loop-b", tmp / "loop-a");
  link("loop-a", tmp / "loop-b");
  // /etc/hostname exists on the host but not in the tree, so resolving must fail rather than
  // escape.
  link("/etc/hostname", tmp / "outside");  // exists on the host, not in the tree

  EXPECT_EQ(tree.resolveSystemPath("/usr/share/applications/app.desktop"), tmp / "opt/app/app.desktop");
  EXPECT_EQ(tree.resolveSystemPath("/usr/share/applications/chain.desktop"), tmp / "opt/app/app.desktop");
  EXPECT_EQ(tree.resolveSystemPath("/usr/share/applications/up.desktop"), tmp / "etc/passwd-in-tree");
  EXPECT_EQ(tree.resolveSystemPath("/loop-a"), std::nullopt);
  EXPECT_EQ(tree.resolveSystemPath("/outside"), std::nullopt);
  // linkTarget takes and returns host paths, unlike resolveSystemPath, which takes a system path.
  EXPECT_EQ(tree.linkTarget(tmp / "usr/share/applications/app.desktop"), tmp / "opt/app/app.desktop");

  EXPECT_EQ(tree.systemPath(tmp / "etc/x"), "/etc/x");
  // The tree's root itself maps to "/".
  EXPECT_EQ(tree.systemPath(tmp.path()), "/");
  // A host path that shares tmp's text prefix but not its folder is outside, so it comes back
  // unchanged; the prefix check must work on whole path components.
  EXPECT_EQ(tree.systemPath(tmp.path() + "x/etc"), tmp.path() + "x/etc");  // a neighbour is outside
  // hostPath is the inverse mapping, from a system path to a host path.
  EXPECT_EQ(tree.hostPath("/etc/x"), tmp / "etc/x");
}

TEST(SystemTree, ProgramsAreFoundInTheTreesProgramFolders) {
  TempDir tmp;
  const SystemTree tree(tmp.path());
  tmp.writeFile("usr/bin/gimp", "#!/bin/sh\n");
  ::chmod((tmp / "usr/bin/gimp").c_str(), 0755);
  tmp.writeFile("usr/bin/not-executable", "x");
  tmp.writeFile("home/u/.local/bin/tool", "x");
  ::chmod((tmp / "home/u/.local/bin/tool").c_str(), 0755);

  EXPECT_EQ(tree.findProgram("gimp", tmp / "home/u"), tmp / "usr/bin/gimp");
  // An absolute program name is looked up inside the tree.
  EXPECT_EQ(tree.findProgram("/usr/bin/gimp", tmp / "home/u"), tmp / "usr/bin/gimp");
  // The home's .local/bin is searched after the tree's own program folders.
  EXPECT_EQ(tree.findProgram("tool", tmp / "home/u"), tmp / "home/u/.local/bin/tool");
  EXPECT_FALSE(tree.findProgram("not-executable", tmp / "home/u"));
  // The search never falls back to the host's program folders.
  EXPECT_FALSE(tree.findProgram("sh", tmp / "home/u"));  // the host's /bin/sh is not the tree's
  // A relative name that contains a slash is not searched for.
  EXPECT_FALSE(tree.findProgram("bin/gimp", tmp / "home/u"));
}

TEST(SystemTree, LayoutIsTellFromWhatTheTreeHolds) {
  struct Case {
    std::vector<std::string> paths;
    SystemLayout layout;
  };
  // An empty tree counts as macOS, so that is the fallback layout; a Users folder keeps the macOS
  // layout even when etc/os-release is present.
  const std::vector<Case> cases = {
      {{}, SystemLayout::macOS},
      {{"Applications/"}, SystemLayout::macOS},
      {{"var/lib/dpkg/status"}, SystemLayout::linuxSystem},
      {{"usr/share/applications/"}, SystemLayout::linuxSystem},
      {{"var/lib/flatpak/"}, SystemLayout::linuxSystem},
      {{"Users/", "etc/os-release"}, SystemLayout::macOS},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& path : c.paths) {
      // A trailing slash marks a folder to create rather than a file.
      if (path.back() == '/') tmp.makeDir(path);
      else tmp.writeFile(path, "x");
    }
    EXPECT_EQ(detectSystemLayout(tmp.path()), c.layout) << ::testing::PrintToString(c.paths);
  }
}

// ---------------------------------------------------------------------------------
// dpkg's database

constexpr const char* kStatus =
    "Package: libc6\nStatus: install ok installed\nPriority: required\nEssential: yes\nArchitecture: amd64\n"
    "Installed-Size: 12900\nDescription: C library\n continued description\n\n"
    "Package: gimp\nStatus: install ok installed\nArchitecture: amd64\nVersion: 2.10\nInstalled-Size: 19750\n"
    "Depends: libgimp2.0 (>= 2.10), libc6\nConffiles:\n /etc/gimp/2.0/gimprc 0123 \n /etc/gimp/2.0/sessionrc abcd obsolete\n"
    "Description: GIMP\n\n"
    "Package: libgimp2.0\nStatus: install ok installed\nArchitecture: amd64\nInstalled-Size: 100\nDepends: libc6\n\n"
    "Package: audacity\nStatus: deinstall ok config-files\nArchitecture: amd64\nConffiles:\n /etc/audacity/a.conf 00\n\n"
    "Package: old-tool\nStatus: purge ok not-installed\nArchitecture: amd64\n\n"
    "Package: needs-old\nStatus: deinstall ok config-files\nDepends: libgimp2.0\n\n"
    "Package: term-a\nStatus: install ok installed\nProvides: x-terminal-emulator\n\n"
    "Package: term-b\nStatus: install ok installed\nProvides: x-terminal-emulator\n\n"
    "Package: meta\nStatus: install ok installed\nDepends: x-terminal-emulator, gimp | inkscape\n\n"
    "Package: only-term\nStatus: install ok installed\nProvides: mail-reader\n\n"
    "Package: mailer-user\nStatus: install ok installed\nPre-Depends: mail-reader\n\n"
    "Not a field line\n";

TEST(DpkgDatabase, StatusStanzasGiveStateSizeRelationsAndConffiles) {
  auto db = DpkgDatabase::parse(kStatus);
  // The eleven stanzas include removed and purged ones; the final line without a colon adds none.
  ASSERT_EQ(db->packages().size(), 11u);
  const DebianPackage* gimp = db->installed("gimp");
  ASSERT_TRUE(gimp);
  // Installed-Size is in KiB, so 19750 becomes 19750 × 1024 = 20224000 bytes.
  EXPECT_EQ(gimp->installedSize, 19750 * 1024);
  // Only the path of each conffile is kept; the checksum and the obsolete flag are dropped.
  EXPECT_EQ(gimp->conffiles, (std::vector<std::string>{"/etc/gimp/2.0/gimprc", "/etc/gimp/2.0/sessionrc"}));
  EXPECT_TRUE(db->installed("libc6")->essential);
  // A config-files package is not installed.
  EXPECT_FALSE(db->installed("audacity"));
  // Index 3 is audacity, so packages keep the order of the status text.
  EXPECT_TRUE(db->packages()[3].hasOnlyConfigFiles());
  EXPECT_FALSE(db->installed("old-tool"));
  // A virtual name counts as installed when an installed package provides it.
  EXPECT_TRUE(db->isInstalledName("x-terminal-emulator"));
  EXPECT_FALSE(db->isInstalledName("inkscape"));
}

TEST(DpkgDatabase, RelationClausesDropVersionsAndQualifiers) {
  // Commas split the clauses and | separates alternatives; version ranges, :any qualifiers,
  // [architecture] lists and <profile> lists are all dropped.
  EXPECT_EQ(relationClauses("a (>= 1.0), b:any | c [amd64], d <!nocheck>"),
            (std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}, {"d"}}));
  EXPECT_TRUE(relationClauses("").empty());
}

TEST(DpkgDatabase, DependentsAreTheInstalledPackagesLeftWithoutIt) {
  auto db = DpkgDatabase::parse(kStatus);
  struct Case {
    const char* package;
    std::vector<std::string> dependents;
  };
  const std::vector<Case> cases = {
      // gimp needs it; a config-files package's relations hold nothing.
      {"libgimp2.0", {"gimp"}},
      // meta's "gimp | inkscape": inkscape is not installed.
      {"gimp", {"meta"}},
      // Another installed package provides the same virtual name.
      {"term-a", {}},
      // The only provider of what mailer-user pre-depends on.
      {"only-term", {"mailer-user"}},
      {"libc6", {"gimp", "libgimp2.0"}},
  };
  for (const auto& c : cases) {
    // installed() returns a pointer; each package in the table is installed, so dereferencing it
    // is sound.
    EXPECT_EQ(db->dependents(*db->installed(c.package)), c.dependents) << c.package;
  }
}

TEST(DpkgDatabase, FileListsNameTheOwnerOfInstalledPackagesOnly) {
  TempDir tmp;
  // The list holds the root entry and folders as well as files; all five lines count as the
  // package's files.
  tmp.writeFile("info/gimp.list", "/.\n/usr\n/usr/bin\n/usr/bin/gimp-2.10\n/usr/share/applications/gimp.desktop\n");
  // The architecture suffix in the file name is stripped to find the package.
  tmp.writeFile("info/libgimp2.0:amd64.list", "/usr/lib/libgimp.so\n");  // installed for several architectures
  tmp.writeFile("info/audacity.list", "/etc/audacity\n/etc/audacity/a.conf\n");
  auto db = DpkgDatabase::parse(kStatus, tmp / "info");
  ASSERT_TRUE(db->owner("/usr/bin/gimp-2.10"));
  EXPECT_EQ(db->owner("/usr/bin/gimp-2.10")->name, "gimp");
  EXPECT_EQ(db->owner("/usr/share/applications/gimp.desktop")->name, "gimp");
  EXPECT_EQ(db->owner("/usr/lib/libgimp.so")->name, "libgimp2.0");
  // audacity's list exists, but the package is removed, so its paths have no owner.
  EXPECT_FALSE(db->owner("/etc/audacity/a.conf"));  // removed: owned by nothing installed
  // A path named in no list has no owner.
  EXPECT_FALSE(db->owner("/usr/bin/gimp"));
  EXPECT_EQ(db->files(*db->installed("gimp")).size(), 5u);
}

TEST(DpkgDatabase, DamagedOrMissingDatabaseReadsAsEmpty) {
  TempDir tmp;
  EXPECT_TRUE(DpkgDatabase::read(SystemTree(tmp.path()))->packages().empty());
  // A folder where the status file belongs reads as an empty database too.
  tmp.makeDir("var/lib/dpkg/status");  // a folder where the file should be
  EXPECT_TRUE(DpkgDatabase::read(SystemTree(tmp.path()))->packages().empty());
  // The explicit length of 14 keeps the leading NUL bytes in the input.
  EXPECT_TRUE(DpkgDatabase::parse(std::string("\0\0garbage\n:\n \n", 14))->packages().empty());
}

// This machine's own database, read only.
TEST(DpkgDatabase, ReadsThisMachinesDatabase) {
  // The test is skipped when this machine has no readable dpkg status file.
  if (::access("/var/lib/dpkg/status", R_OK) != 0) GTEST_SKIP() << "no dpkg database here";
  auto db = DpkgDatabase::read(SystemTree("/"));
  ASSERT_GT(db->packages().size(), 10u);
  const DebianPackage* dpkg = db->installed("dpkg");
  ASSERT_TRUE(dpkg);
  EXPECT_TRUE(dpkg->installedSize.has_value());
  const DebianPackage* owner = db->owner("/usr/bin/dpkg");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->name, "dpkg");
  // libc6 is expected to have at least one installed dependent on any real system.
  EXPECT_FALSE(db->dependents(*db->installed("libc6")).empty());
}

// ---------------------------------------------------------------------------------
// apt's history

TEST(AptHistory, RemoveAndPurgeLinesNameRemovedPackages) {
  const std::string text =
      "Start-Date: 2023-10-02\nCommandline: apt remove a\nRemove: hexchat:amd64 (2.16.1-1), ssh:amd64 (1:9.2p1-2, "
      "automatic), libfoo1:i386 (1.0)\nEnd-Date: x\n\nInstall: gimp:amd64 (2.10, automatic)\nPurge: audacity (3.2)\n"
      "Upgrade: vim:amd64 (1, 2)\n";
  // Only Remove and Purge lines count; architecture suffixes and the parenthesised version are
  // dropped, and the comma inside ssh's parentheses does not split the entry; Install and Upgrade
  // lines are ignored.
  EXPECT_EQ(removedPackagesInHistory(text), (std::set<std::string>{"audacity", "hexchat", "libfoo1", "ssh"}));
}

TEST(AptHistory, RotatedAndCompressedLogsAreReadToo) {
  TempDir tmp;
  // The current log and a rotated plain copy are both read.
  tmp.writeFile("var/log/apt/history.log", "Remove: a:amd64 (1)\n");
  tmp.writeFile("var/log/apt/history.log.1", "Purge: b:amd64 (1)\n");
  const std::string old = "Remove: c:amd64 (1)\n";
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string gz(libdeflate_gzip_compress_bound(compressor, old.size()), '\0');
  // The buffer is sized by the compression bound, then cut to the actual gzip length.
  gz.resize(libdeflate_gzip_compress(compressor, old.data(), old.size(), gz.data(), gz.size()));
  libdeflate_free_compressor(compressor);
  tmp.writeFile("var/log/apt/history.log.2.gz", gz);
  // A .gz file that is not gzip contributes nothing, and reading still goes on.
  tmp.writeFile("var/log/apt/history.log.3.gz", "not gzip at all, long enough to look");
  // Only history logs are read, so d from term.log is left out.
  tmp.writeFile("var/log/apt/term.log", "Remove: d:amd64 (1)\n");  // not a history log
  EXPECT_EQ(removedPackages(SystemTree(tmp.path())), (std::set<std::string>{"a", "b", "c"}));
}

// ---------------------------------------------------------------------------------
// Desktop entries

TEST(DesktopEntries, KeysAndProgramAsTheSpecificationReadsThem) {
  struct Case {
    std::string exec;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"gimp-2.10 %U", "gimp-2.10"},
      {"env BAMF=1 GDK_BACKEND=x11 /snap/bin/firefox %u", "/snap/bin/firefox"},
      {"\"/opt/My App/app\" --new-window %F", "/opt/My App/app"},
      {"/usr/bin/flatpak run --branch=stable org.gimp.GIMP @@u %U @@", "/usr/bin/flatpak"},
      {"env -u VAR tool", "tool"},
      {"env -S \"tool --flag\"", "tool"},
      {"\"unterminated", ""},
      {"", ""},
  };
  // Each Exec value is wrapped in a minimal entry: field codes such as %U and @@u markers are
  // dropped, env with its assignments and options (-u VAR, -S "…") is skipped, quotes group a path
  // with spaces, and an unterminated quote or an empty Exec gives an empty program.
  for (const auto& c : cases) {
    auto entry = parseDesktopEntry("[Desktop Entry]\nType=Application\nName=X\nExec=" + c.exec + "\n", "x", "/x");
    ASSERT_TRUE(entry) << c.exec;
    EXPECT_EQ(entry->program, c.program) << c.exec;
  }
  // The comment line, the localised Name[de] and the Exec in the Desktop Action group must not
  // change what the main group gives.
  auto entry = parseDesktopEntry(
      "# comment\n[Desktop Entry]\nType=Application\nName=GIMP\nName[de]=GIMP de\nNoDisplay=true\nHidden=false\n"
      "StartupWMClass=gimp-2.10\nX-Flatpak=org.gimp.GIMP\nTryExec=gimp-2.10\n[Desktop Action new]\nExec=other\n",
      "gimp", "/p");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "GIMP");
  EXPECT_TRUE(entry->noDisplay);
  EXPECT_FALSE(entry->hidden);
  EXPECT_EQ(entry->startupWMClass, "gimp-2.10");
  EXPECT_EQ(entry->flatpakID, "org.gimp.GIMP");
  // Text with no Desktop Entry group, or that is not a key file at all, gives no entry.
  EXPECT_FALSE(parseDesktopEntry("[Other Group]\nName=x\n", "x", "/x"));
  EXPECT_FALSE(parseDesktopEntry("not a key file\x01\x02", "x", "/x"));
}

// Entries Debian's own packages ship, as this machine has them.
TEST(DesktopEntries, ReadsTheEntriesDebianShips) {
  // This reads the host's real applications folder and is skipped when it holds no entries.
  auto entries = readApplicationsFolder(SystemTree("/"), "/usr/share/applications", false);
  if (entries.empty()) GTEST_SKIP() << "no desktop entries installed here";
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry.id.empty());
    if (entry.type == "Application" && !entry.exec.empty()) {
      // Any application entry with a non-empty Exec must yield a program.
      EXPECT_FALSE(entry.program.empty()) << entry.path;
    }
    if (entry.id == "vim") {
      EXPECT_EQ(baseName(entry.program), "vim");
    }
  }
}

TEST(DesktopEntries, TheFirstFolderDecidesAnIdAndShownApplicationsAreFiltered) {
  TempDir tmp;
  const SystemTree tree(tmp.path());
  const std::string home = tmp / "home/u";
  auto entry = [](const std::string& extra) { return "[Desktop Entry]\nType=Application\nName=N\nExec=tool\n" + extra; };
  tmp.writeFile("usr/share/applications/shown.desktop", entry(""));
  tmp.writeFile("usr/share/applications/hidden-by-user.desktop", entry(""));
  // A user copy with Hidden=true takes the id and hides the system entry.
  tmp.writeFile("home/u/.local/share/applications/hidden-by-user.desktop", entry("Hidden=true\n"));
  tmp.writeFile("usr/share/applications/overridden.desktop", entry(""));
  tmp.writeFile("home/u/.local/share/applications/overridden.desktop", entry("Name=Mine\n"));
  tmp.writeFile("usr/share/applications/nodisplay.desktop", entry("NoDisplay=true\n"));
  tmp.writeFile("usr/share/applications/missing-tryexec.desktop", entry("TryExec=not-there\n"));
  tmp.writeFile("usr/share/applications/a-link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=x\n");
  // A subfolder becomes a dash-joined prefix of the id, here kde4-sub.
  tmp.writeFile("usr/share/applications/kde4/sub.desktop", entry(""));
  // Dot files and files without the .desktop ending are not read.
  tmp.writeFile("usr/share/applications/.hidden-file.desktop", entry(""));
  tmp.writeFile("usr/share/applications/readme.txt", "x");

  // The user's folder comes before the system one, since the overriding copy is the one kept with
  // userEntry set.
  auto entries = readDesktopEntries(tree, desktopDataFolders(tree, home, false));
  std::map<std::string, const DesktopEntry*> byID;
  for (const auto& e : entries) byID[e.id] = &e;
  ASSERT_TRUE(byID.count("kde4-sub"));
  EXPECT_FALSE(byID.count(".hidden-file"));
  EXPECT_FALSE(byID.count("readme"));
  EXPECT_TRUE(byID.at("overridden")->userEntry);
  // The system copy that the user's file hides is recorded as shadowed.
  EXPECT_EQ(byID.at("overridden")->shadowed, (std::vector<std::string>{tmp / "usr/share/applications/overridden.desktop"}));

  std::set<std::string> shown;
  for (const auto& e : entries) {
    if (isShownApplication(e, tree, home)) shown.insert(e.id);
  }
  // Hidden, NoDisplay, a missing TryExec program and a Link entry each keep an entry from being
  // shown.
  EXPECT_EQ(shown, (std::set<std::string>{"kde4-sub", "overridden", "shown"}));
}

// ---------------------------------------------------------------------------------
// flatpak, snaps, the user's folders, what the session starts

TEST(FlatpakInstallations, ActiveDeploymentsAndTheirRecordedSize) {
  TempDir tmp;
  const SystemTree tree(tmp.path());
  tmp.makeDir("var/lib/flatpak/app/org.gimp.GIMP/x86_64/stable/abc/files");
  // The active link inside a branch names the deployed commit; only branches that have one count
  // as installed.
  link("abc", tmp / "var/lib/flatpak/app/org.gimp.GIMP/x86_64/stable/active");
  // The app-level current link names the arch/branch pair that makes a deployment current.
  link("x86_64/stable", tmp / "var/lib/flatpak/app/org.gimp.GIMP/current");
  tmp.makeDir("var/lib/flatpak/app/org.gimp.GIMP/x86_64/beta/def");  // not active: not installed
  tmp.makeDir("var/lib/flatpak/app/org.gone.App");                     // nothing deployed
  tmp.makeDir("var/lib/flatpak/runtime/org.freedesktop.Platform/x86_64/23.08/r1");
  link("r1", tmp / "var/lib/flatpak/runtime/org.freedesktop.Platform/x86_64/23.08/active");

  // Only [Installation "…"] groups add an installation, and their Path is read as a system path
  // inside the tree.
  tmp.writeFile("etc/flatpak/installations.d/extra.conf",
                "[Installation \"extra\"]\nPath=/srv/flatpak\nDisplayName=Extra\n[Other]\nPath=/nowhere\n");
  auto installations = flatpakInstallations(tree, tmp / "home/u", false);
  // Three installations are expected: the system one, the extra one from installations.d, and the
  // user's own, in that order.
  ASSERT_EQ(installations.size(), 3u);
  EXPECT_EQ(installations[1].path, tmp / "srv/flatpak");
  EXPECT_TRUE(installations[2].user);
  // Application folders are listed whether or not anything is deployed in them.
  EXPECT_EQ(flatpakApplicationFolders(installations[0]), (std::vector<std::string>{"org.gimp.GIMP", "org.gone.App"}));
  auto deployments = flatpakDeployments(tree, installations[0]);
  // Two deployments are expected: beta has no active link, and org.gone.App has nothing deployed.
  ASSERT_EQ(deployments.size(), 2u);
  // A ref is kind/name/arch/branch.
  EXPECT_EQ(deployments[0].ref(), "app/org.gimp.GIMP/x86_64/stable");
  EXPECT_TRUE(deployments[0].current);
  EXPECT_EQ(deployments[0].path, tmp / "var/lib/flatpak/app/org.gimp.GIMP/x86_64/stable/abc");
  EXPECT_EQ(deployments[1].ref(), "runtime/org.freedesktop.Platform/x86_64/23.08");

  // The deploy record as flatpak writes it: (origin, commit, subpaths, size, metadata).
  GVariantBuilder metadata;
  g_variant_builder_init(&metadata, G_VARIANT_TYPE("a{sv}"));
  // nullptr gives an empty subpaths array, and g_variant_ref_sink turns the floating reference
  // into a full one, which g_variant_unref releases below.
  GVariant* record = g_variant_ref_sink(g_variant_new("(ssasta{sv})", "flathub", "abc", nullptr,
                                                      static_cast<guint64>(123456789), &metadata));
  tmp.writeFile("var/lib/flatpak/app/org.gimp.GIMP/x86_64/stable/abc/deploy",
                std::string(static_cast<const char*>(g_variant_get_data(record)), g_variant_get_size(record)));
  g_variant_unref(record);
  EXPECT_EQ(flatpakInstalledSize(deployments[0].path), 123456789);
  tmp.writeFile("var/lib/flatpak/app/org.gimp.GIMP/x86_64/stable/abc/deploy", "damaged");
  // A deploy file that does not parse gives no size, as does a folder that does not exist.
  EXPECT_EQ(flatpakInstalledSize(deployments[0].path), std::nullopt);
  EXPECT_EQ(flatpakInstalledSize(tmp / "nowhere"), std::nullopt);
}

TEST(SnapPackages, RevisionsAndTheCurrentOne) {
  TempDir tmp;
  // Each revision's size is its file's size, so revision 2805 reports 200.
  tmp.writeFile("var/lib/snapd/snaps/chromium_2768.snap", std::string(100, 'x'));
  tmp.writeFile("var/lib/snapd/snaps/chromium_2805.snap", std::string(200, 'x'));
  // The revision follows the last underscore, so the name keeps its own underscore.
  tmp.writeFile("var/lib/snapd/snaps/firefox_work_12.snap", "x");  // a parallel install
  // A .partial download and a folder named like a snap are both skipped.
  tmp.writeFile("var/lib/snapd/snaps/partial.snap.partial", "x");
  tmp.makeDir("var/lib/snapd/snaps/dir_1.snap");
  // The current link under snap/<name> names the current revision.
  link("2805", tmp / "snap/chromium/current");
  auto snaps = installedSnaps(SystemTree(tmp.path()));
  // The expected order is chromium's revisions in ascending order, then firefox_work.
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_EQ(snaps[0].name, "chromium");
  EXPECT_FALSE(snaps[0].current);
  EXPECT_EQ(snaps[1].size, 200);
  EXPECT_TRUE(snaps[1].current);
  EXPECT_EQ(snaps[2].name, "firefox_work");
}

TEST(UserFolders, DocumentsAsUserDirsNameThemAndWhatTouchesThem) {
  TempDir tmp;
  const SystemTree tree(tmp.path());
  const std::string home = tmp / "home/u";
  // $HOME is replaced by the home folder, absolute paths are read inside the tree, and a line
  // without = is skipped.
  tmp.writeFile("home/u/.config/user-dirs.dirs",
                "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"/srv/music\"\n"
                "XDG_PUBLICSHARE_DIR=\"$HOME/\"\nXDG_BROKEN\n");
  auto folders = userDocumentFolders(tree, home);
  EXPECT_NE(std::find(folders.begin(), folders.end(), home + "/Dokumente"), folders.end());
  EXPECT_NE(std::find(folders.begin(), folders.end(), tmp / "srv/music"), folders.end());
  // The usual English folder name is included alongside the configured one.
  EXPECT_NE(std::find(folders.begin(), folders.end(), home + "/Documents"), folders.end());  // the usual name too
  // A user folder set to the home itself is left out, or everything in the home would touch it.
  EXPECT_EQ(std::find(folders.begin(), folders.end(), home), folders.end());
  EXPECT_TRUE(touchesFolders(home + "/Dokumente/hexchat", folders));
  EXPECT_TRUE(touchesFolders(home + "/Dokumente", folders));
  // A folder that contains a document folder touches it too.
  EXPECT_TRUE(touchesFolders(tmp / "srv", folders));  // holds one
  // Sharing a text prefix is not enough; Dokumente2 is a sibling, not inside.
  EXPECT_FALSE(touchesFolders(home + "/Dokumente2", folders));
  EXPECT_FALSE(touchesFolders(home + "/.config/hexchat", folders));
}

TEST(StartupFiles, AutostartEntriesAndUserUnitsWithTheirPrograms) {
  // The leading - is stripped and the program is the base name of the path.
  EXPECT_EQ(unitProgram("[Service]\nType=simple\nExecStart=-/usr/bin/syncthing serve --no-browser\n"), "syncthing");
  // A unit without ExecStart gives an empty program.
  EXPECT_EQ(unitProgram("[Timer]\nOnCalendar=daily\n"), "");
  TempDir tmp;
  tmp.writeFile("home/u/.config/autostart/t.desktop", "[Desktop Entry]\nType=Application\nName=T\nExec=transmission-gtk -m\n");
  // After @, the first word is the executable path and the second is its argv[0]; the program
  // comes from the path.
  tmp.writeFile("home/u/.config/systemd/user/s.service", "[Service]\nExecStart=@/usr/bin/syncthing syncthing\n");
  // A unit linked to /dev/null is masked and is not listed.
  link("/dev/null", tmp / "home/u/.config/systemd/user/masked.service");
  auto files = userStartupFiles(SystemTree(tmp.path()), tmp / "home/u");
  ASSERT_EQ(files.size(), 2u);
  // Autostart entries are expected before user units.
  EXPECT_EQ(files[0].program, "transmission-gtk");
  EXPECT_EQ(files[1].program, "syncthing");
}

}  // namespace
