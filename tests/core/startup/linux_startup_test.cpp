/*
 * Checks the Linux startup-item code against temporary folder trees. Autostart entries are read,
 * judged and switched through a fixture whose user folder takes precedence over its system folder,
 * and desktop-file edits are checked as plain text. For systemd, the tests cover unit listing,
 * state parsing, name checks and the user search path as pure functions. Enabling goes through a
 * script installed as systemctl by override, which logs its arguments. Where a real systemctl
 * exists, a fixture points the unit code at a private root and drives LaunchItem against it. The
 * last test swaps the home folder and XDG variables to list entries through the finder, then
 * restores them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/startup/launch_items_finder.h"
#include "platform/autostart_entries.h"
#include "platform/process.h"
#include "platform/systemd_units.h"
#include "startup_fixture.h"

namespace tw {
namespace {

using platform::AutostartFolders;

// Builds, under a temporary folder, a user autostart folder and one system folder; a user file
// with the same id takes precedence over the system one. Most system entries differ from a plain
// one by a single key, so each test can pick the case it needs.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    folders.user = dir / "home/.config/autostart";
    folders.system = {dir / "etc/xdg/autostart"};
    system("tool.desktop", "Name=Tool\nExec=/usr/bin/tool\n");
    system("hidden.desktop", "Name=Hidden\nExec=x\nHidden=true\n");
    system("gnome-off.desktop", "Name=Off\nExec=x\nX-GNOME-Autostart-enabled=false\n");
    system("kde-only.desktop", "Name=KDE\nExec=x\nOnlyShowIn=KDE;\n");
    system("not-gnome.desktop", "Name=NotGnome\nExec=x\nNotShowIn=GNOME;XFCE;\n");
    system("overridden.desktop", "Name=Overridden\nExec=x\n");
    // The user copy of overridden.desktop hides an entry the system copy would start, and
    // notes.txt lacks the .desktop suffix, so the listing must skip it.
    dir.writeFile("home/.config/autostart/overridden.desktop", "[Desktop Entry]\nName=Mine\nExec=y\nHidden=true\n");
    dir.writeFile("home/.config/autostart/own.desktop", "[Desktop Entry]\nType=Application\nName=Own\nExec=z\n");
    dir.writeFile("home/.config/autostart/notes.txt", "not an entry");
  }
  // Wraps the body in a [Desktop Entry] group and appends an action group holding Hidden=true, so
  // every system entry also checks that a key in a later group is not read as the entry's own.
  void system(const std::string& id, const std::string& body) {
    dir.writeFile("etc/xdg/autostart/" + id, "[Desktop Entry]\nType=Application\n" + body + "[Desktop Action x]\nHidden=true\n");
  }
  // Yields false both for an entry that cannot be read and for one that reads but would not start
  // under the given desktops, which default to a session naming only GNOME.
  bool starts(const std::string& id, std::vector<std::string> desktops = {"GNOME"}) {
    auto entry = platform::readAutostartEntry(folders, id);
    return entry && platform::autostartEntryStarts(*entry, desktops);
  }

  test::TempDir dir;
  AutostartFolders folders;
  // Desktop list passed to the enable calls, so refusals are judged against the same session that
  // starts() uses by default.
  const std::vector<std::string> gnome{"GNOME"};
};

TEST_F(Autostart, EntriesWithTheirStates) {
  auto entries = platform::readAutostartEntries(folders);
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id + (e.isUserFile ? " (user)" : ""));
  // Expected order: user files first, then system files, each group sorted by id;
  // overridden.desktop appears once, as the user's copy, and notes.txt is absent.
  EXPECT_EQ(ids, (std::vector<std::string>{"overridden.desktop (user)", "own.desktop (user)", "gnome-off.desktop",
                                           "hidden.desktop", "kde-only.desktop", "not-gnome.desktop", "tool.desktop"}));
  EXPECT_TRUE(starts("tool.desktop"));
  EXPECT_TRUE(starts("own.desktop"));
  EXPECT_FALSE(starts("hidden.desktop"));
  // One desktop's own key is not part of the specifications the state follows.
  EXPECT_TRUE(starts("gnome-off.desktop"));
  EXPECT_FALSE(starts("overridden.desktop"));  // the user's file wins
  EXPECT_FALSE(starts("kde-only.desktop"));
  // ubuntu is in neither list and is passed over, so KDE, the first desktop that is named,
  // decides.
  EXPECT_TRUE(starts("kde-only.desktop", {"ubuntu", "KDE"}));
  EXPECT_FALSE(starts("not-gnome.desktop"));
  EXPECT_TRUE(starts("not-gnome.desktop", {"KDE"}));
  EXPECT_EQ(platform::readAutostartEntry(folders, "overridden.desktop")->name, "Mine");
  // An id that climbs out of the folders with .. yields no entry.
  EXPECT_FALSE(platform::readAutostartEntry(folders, "../../etc/passwd.desktop"));
}

// The session's desktops against OnlyShowIn and NotShowIn, the first one named in
// either list deciding; and TryExec naming a program that must be installed.
TEST_F(Autostart, ShowInAndTryExecAsTheSpecificationsSay) {
  // keys are appended to a minimal entry, desktops is the session's list in order, and starts is
  // the expected outcome.
  struct Case {
    const char* keys;
    std::vector<std::string> desktops;
    bool starts;
  };
  // In the first two cases the order decides: with GNOME first, GNOME is found in OnlyShowIn and
  // the entry starts; with ubuntu first, ubuntu is found in NotShowIn and it does not.
  const std::vector<Case> cases = {
      {"OnlyShowIn=GNOME;\nNotShowIn=ubuntu;\n", {"GNOME", "ubuntu"}, true},
      {"OnlyShowIn=GNOME;\nNotShowIn=ubuntu;\n", {"ubuntu", "GNOME"}, false},
      {"OnlyShowIn=KDE;\n", {}, false},          // no desktop named: OnlyShowIn keeps it out
      {"NotShowIn=KDE;\n", {}, true},
      {"NotShowIn=KDE;\n", {"X-Cinnamon", "KDE"}, false},
      {"OnlyShowIn=gnome;\n", {"GNOME"}, false},  // names compare exactly
      {"OnlyShowIn=A\\;B;KDE;\n", {"A;B"}, true},  // an escaped semicolon is part of the name
      {"TryExec=/bin/sh\n", {"GNOME"}, true},
      {"TryExec=sh\n", {"GNOME"}, true},                      // looked up in $PATH
      {"TryExec=/no/such/program\n", {"GNOME"}, false},
      {"TryExec=tidewell-no-such-program\n", {"GNOME"}, false},
      {"TryExec=/etc/passwd\n", {"GNOME"}, false},            // present, not executable
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own id, case0.desktop onward, so a case never reads an earlier case's
    // file.
    const std::string id = "case" + std::to_string(i) + ".desktop";
    system(id, std::string("Name=C\nExec=x\n") + cases[i].keys);
    // The keys are streamed so a failing case shows which one it was.
    EXPECT_EQ(starts(id, cases[i].desktops), cases[i].starts) << cases[i].keys;
  }
}

TEST_F(Autostart, DisablingWritesTheUsersOverrideOnly) {
  // Captured first so the check after disabling proves the system file was left byte for byte.
  const std::string systemFile = dir / "etc/xdg/autostart/tool.desktop";
  const std::string before = test::readText(systemFile);
  ASSERT_TRUE(platform::setAutostartEntryEnabled(folders, "tool.desktop", false, gnome));
  EXPECT_EQ(test::readText(systemFile), before);
  const std::string user = test::readText(folders.user + "/tool.desktop");
  // The override is a full copy of the system entry plus Hidden=true, not a file holding only that
  // key.
  EXPECT_NE(user.find("Hidden=true\n"), std::string::npos);
  EXPECT_NE(user.find("Exec=/usr/bin/tool\n"), std::string::npos);
  // The key lands in the entry's own group, not in the action group after it.
  EXPECT_LT(user.find("Hidden=true"), user.find("[Desktop Action x]"));
  EXPECT_FALSE(starts("tool.desktop"));

  // Switched on again, the override goes: the system entry, updated by its package
  // later, is in effect once more.
  ASSERT_TRUE(platform::setAutostartEntryEnabled(folders, "tool.desktop", true, gnome));
  EXPECT_TRUE(starts("tool.desktop"));
  EXPECT_FALSE(std::filesystem::exists(folders.user + "/tool.desktop"));

  // A user file that says more than Hidden=true is the user's: it is edited, not removed.
  ASSERT_TRUE(platform::setAutostartEntryEnabled(folders, "overridden.desktop", true, gnome));
  EXPECT_TRUE(starts("overridden.desktop"));
  EXPECT_NE(test::readText(folders.user + "/overridden.desktop").find("Hidden=false\n"), std::string::npos);

  // starts() ignores X-GNOME-Autostart-enabled, yet enabling still sets it to true in a user copy,
  // which therefore remains after the call.
  ASSERT_TRUE(platform::setAutostartEntryEnabled(folders, "gnome-off.desktop", true, gnome));
  EXPECT_NE(test::readText(folders.user + "/gnome-off.desktop").find("X-GNOME-Autostart-enabled=true\n"),
            std::string::npos);
  std::string error;
  // An id with no file in any folder fails and fills the optional error string.
  EXPECT_FALSE(platform::setAutostartEntryEnabled(folders, "missing.desktop", false, gnome, &error));
  EXPECT_FALSE(error.empty());
}

// Switching on an entry that would still not start writes nothing: a user file left
// behind would hide the package's later versions of the entry.
TEST_F(Autostart, AFailedEnableWritesNothing) {
  // Each has a second reason not to start besides Hidden=true, so clearing Hidden alone would not
  // make it start.
  system("kde-hidden.desktop", "Name=K\nExec=x\nOnlyShowIn=KDE;\nHidden=true\n");
  system("absent-hidden.desktop", "Name=A\nExec=x\nTryExec=/no/such/program\nHidden=true\n");
  for (const char* id : {"kde-hidden.desktop", "absent-hidden.desktop"}) {
    std::string error;
    EXPECT_FALSE(platform::setAutostartEntryEnabled(folders, id, true, gnome, &error)) << id;
    EXPECT_FALSE(std::filesystem::exists(folders.user + "/" + id)) << id;
    EXPECT_FALSE(error.empty()) << id;
  }
  std::string error;
  EXPECT_FALSE(platform::setAutostartEntryEnabled(folders, "kde-only.desktop", true, gnome, &error));
  // The message names the listed desktop and the key responsible.
  EXPECT_EQ(error, "it starts only in KDE (OnlyShowIn)");
  // The same entry is enabled once the session names KDE, so the refusal depends on the desktops
  // passed.
  EXPECT_TRUE(platform::setAutostartEntryEnabled(folders, "kde-hidden.desktop", true, {"KDE"}));
}

TEST_F(Autostart, OverrideReplacesALinkInsteadOfWritingThroughIt) {
  // The link's target lies outside the autostart folders; after disabling, the target must be
  // unchanged and the user path must no longer be a link.
  const std::string target = dir.writeFile("elsewhere/precious.desktop", "[Desktop Entry]\nName=P\nExec=p\n");
  std::filesystem::create_symlink(target, folders.user + "/linked.desktop");
  ASSERT_TRUE(platform::setAutostartEntryEnabled(folders, "linked.desktop", false, gnome));
  EXPECT_EQ(test::readText(target), "[Desktop Entry]\nName=P\nExec=p\n");
  EXPECT_FALSE(std::filesystem::is_symlink(folders.user + "/linked.desktop"));
}

// The edit works on text alone: an existing key is replaced in place, and a new key goes after the
// last line of the [Desktop Entry] group, before the blank line and next group. Empty input gets
// the group header created.
TEST(DesktopFile, SettingAValue) {
  EXPECT_EQ(platform::desktopFileWithValue("[Desktop Entry]\nName=A\nHidden=false\n", "Hidden", "true"),
            "[Desktop Entry]\nName=A\nHidden=true\n");
  EXPECT_EQ(platform::desktopFileWithValue("# c\n[Desktop Entry]\nName=A\n\n[Other]\nX=1\n", "Hidden", "true"),
            "# c\n[Desktop Entry]\nName=A\nHidden=true\n\n[Other]\nX=1\n");
  EXPECT_EQ(platform::desktopFileWithValue("", "Hidden", "true"), "[Desktop Entry]\nHidden=true\n");
}

// ssh.service in etc hides its lib copy because etc is listed first. static.service lacks an
// [Install] group, getty@.service is a template, notes.conf has another suffix, and the etc link
// to /dev/null masks lib/masked.service, so none of these is listed. cron.service shows that
// spaces around the key are accepted.
TEST(SystemdUnits, InstallableUnitsOfTheFolders) {
  test::TempDir dir;
  dir.writeFile("etc/ssh.service", "[Unit]\nDescription=OpenSSH\n[Service]\nExecStart=/x\n[Install]\nWantedBy=multi-user.target\n");
  dir.writeFile("etc/static.service", "[Unit]\nDescription=Static\n[Service]\nExecStart=/x\n");
  dir.writeFile("etc/getty@.service", "[Install]\nWantedBy=getty.target\n");
  dir.writeFile("etc/backup.timer", "[Timer]\nOnCalendar=daily\n[Install]\nWantedBy=timers.target\n");
  dir.writeFile("etc/notes.conf", "[Install]\nWantedBy=x\n");
  std::filesystem::create_symlink("/dev/null", dir / "etc/masked.service");
  dir.writeFile("lib/masked.service", "[Install]\nWantedBy=multi-user.target\n");
  dir.writeFile("lib/ssh.service", "[Install]\nWantedBy=other.target\n");
  dir.writeFile("lib/cron.service", "[Unit]\nDescription=Cron\n[Install]\n  WantedBy = multi-user.target\n");
  auto units = platform::installableUnits(platform::UnitScope::system, {dir / "etc", dir / "lib"});
  std::vector<std::string> names;
  for (const auto& u : units) names.push_back(u.name + " " + u.description);
  // Order follows the folder list, then names within a folder; backup.timer has no Description,
  // hence the trailing space.
  EXPECT_EQ(names, (std::vector<std::string>{"backup.timer ", "ssh.service OpenSSH", "cron.service Cron"}));
  // The path is the etc copy, the one that won.
  EXPECT_EQ(units[1].path, dir / "etc/ssh.service");
}

TEST(SystemdUnits, StatesAndNames) {
  // Input mimics the name, state and preset columns; the line whose name holds a semicolon is
  // dropped.
  auto states = platform::unitFileStatesFromText(
      "ssh.service                 enabled         enabled\n"
      "cron.service                disabled        enabled\n"
      "systemd-fsck@.service       static          -\n"
      "bad;rm.service              enabled         -\n");
  EXPECT_EQ(states, (std::map<std::string, std::string>{
                        {"ssh.service", "enabled"}, {"cron.service", "disabled"}, {"systemd-fsck@.service", "static"}}));
  // As systemctl is-enabled answers: only these two exit 0 for a unit that starts by itself.
  for (const char* on : {"enabled", "enabled-runtime"}) EXPECT_TRUE(platform::unitStateIsEnabled(on)) << on;
  for (const char* off : {"disabled", "masked", "linked", "linked-runtime", "static", "bad"}) {
    EXPECT_FALSE(platform::unitStateIsEnabled(off)) << off;
  }
  // Each is refused: empty, a leading dash, a space, a semicolon, a path, the wrong suffix, and
  // shell syntax.
  for (const char* bad : {"", "-x.service", "a b.service", "x;y.service", "../x.service", "x.desktop", "$(x).service"}) {
    EXPECT_FALSE(platform::isValidUnitName(bad)) << bad;
  }
  // Dots and dashes inside a name are allowed.
  EXPECT_TRUE(platform::isValidUnitName("dbus-org.freedesktop.x.service"));
}

TEST(SystemdUnits, ChangesGoThroughSystemctl) {
  test::TempDir dir;
  // The script appends its arguments to a log beside it and answers disabled to any is-enabled
  // call, so the test sees every call and the state reported.
  test::writeScript(dir, "systemctl", "echo \"$@\" >> \"$(dirname \"$0\")/log\"\n"
                                      "case \"$*\" in *is-enabled*) echo disabled ;; esac\n");
  // The override makes SystemPrograms resolve systemctl to the script; it is cleared at the end so
  // later tests get the real program.
  platform::SystemPrograms::setOverride("systemctl", dir / "systemctl");
  EXPECT_TRUE(platform::setUnitEnabled(platform::UnitScope::user, "sync.service", false));
  EXPECT_EQ(platform::unitFileState(platform::UnitScope::user, "sync.service"), std::string("disabled"));
  // --now fails the name check and never reaches the script, so the log holds three lines: the
  // disable with its is-enabled check, and the is-enabled run by unitFileState.
  EXPECT_FALSE(platform::setUnitEnabled(platform::UnitScope::user, "--now", false));
  // Disabling asks first whether the enablement is a runtime one.
  EXPECT_EQ(test::readText(dir / "log"),
            "--user is-enabled -- sync.service\n--user disable -- sync.service\n--user is-enabled -- sync.service\n");
  platform::SystemPrograms::clearOverrides();
}

TEST(SystemdUnits, UserUnitsFromEveryFolderTheUserManagerSearches) {
  // Fields run: config home, config dirs, data home, data dirs, runtime folder; the empty runtime
  // folder leaves every runtime-based entry out of the first expected list.
  platform::XdgBaseFolders xdg{"/h/.config", {"/etc/xdg", "/opt/xdg"}, "/h/.local/share", {"/usr/local/share", "/usr/share"},
                               ""};
  EXPECT_EQ(platform::userUnitFolders(xdg),
            (std::vector<std::string>{"/h/.config/systemd/user.control", "/h/.config/systemd/user",
                                      "/etc/xdg/systemd/user", "/opt/xdg/systemd/user", "/etc/systemd/user",
                                      "/run/systemd/user", "/h/.local/share/systemd/user",
                                      "/usr/local/share/systemd/user", "/usr/share/systemd/user",
                                      "/usr/local/lib/systemd/user", "/usr/lib/systemd/user"}));
  // With a runtime folder set, its control, transient and generator.early folders follow the
  // config control folder. Its user folder sits just before /run/systemd/user, generator follows
  // that, and generator.late comes last.
  xdg.runtimeDir = "/run/user/1000";
  EXPECT_EQ(platform::userUnitFolders(xdg),
            (std::vector<std::string>{"/h/.config/systemd/user.control", "/run/user/1000/systemd/user.control",
                                      "/run/user/1000/systemd/transient", "/run/user/1000/systemd/generator.early",
                                      "/h/.config/systemd/user", "/etc/xdg/systemd/user", "/opt/xdg/systemd/user",
                                      "/etc/systemd/user", "/run/user/1000/systemd/user", "/run/systemd/user",
                                      "/run/user/1000/systemd/generator", "/h/.local/share/systemd/user",
                                      "/usr/local/share/systemd/user", "/usr/share/systemd/user",
                                      "/usr/local/lib/systemd/user", "/usr/lib/systemd/user",
                                      "/run/user/1000/systemd/generator.late"}));
}

// Debian's own systemctl working on a tree of the test's (--root), with the unit
// files the systemd package ships where they help.
class SystemUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the whole fixture when systemctl cannot be executed, since every test here drives it.
    if (::access(platform::SystemPrograms::path("systemctl").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "systemctl is not installed";
    }
    dir.makeDir("etc/systemd/system");
    dir.makeDir("usr/lib/systemd/system");
    // Points the platform unit code at the temporary tree; TearDown clears it with an empty path
    // so other tests read the real system.
    platform::testing::setSystemUnitRoot(dir.path());
  }
  void TearDown() override { platform::testing::setSystemUnitRoot(""); }

  void systemctl(std::vector<std::string> args) const {
    // --root makes systemctl act on the temporary tree rather than the running system.
    args.insert(args.begin(), "--root=" + dir.path());
    auto result = platform::runProcess(platform::SystemPrograms::path("systemctl"), args, {true, true, false});
    // A failed call records a fatal failure with systemctl's output and returns from this helper
    // only.
    ASSERT_TRUE(result.succeeded()) << result.output;
  }
  std::string state(const std::string& name) const {
    // Yields none when unitFileState has no value, so comparisons stay plain strings.
    return platform::unitFileState(platform::UnitScope::system, name).value_or("none");
  }
  std::string unit(const std::string& relative) const {
    // Writes an installable service wanted by multi-user.target and returns the written path.
    return dir.writeFile(relative, "[Unit]\nDescription=Test\n[Service]\nExecStart=/bin/true\n"
                                   "[Install]\nWantedBy=multi-user.target\n");
  }

  test::TempDir dir;
};

TEST_F(SystemUnits, AnAliasIsFoldedIntoTheUnitItNames) {
  // The shipped networkd unit is used because enabling it adds a second, alias link name in etc.
  const std::string shipped = "/lib/systemd/system/systemd-networkd.service";
  if (::access(shipped.c_str(), R_OK) != 0) GTEST_SKIP() << shipped << " is not installed";
  std::filesystem::copy_file(shipped, dir / "usr/lib/systemd/system/systemd-networkd.service");
  systemctl({"enable", "systemd-networkd.service"});  // makes its Alias= link in /etc
  ASSERT_TRUE(std::filesystem::is_symlink(dir / "etc/systemd/system/dbus-org.freedesktop.network1.service"));

  std::vector<std::string> names;
  for (const auto& u : platform::installableUnits(platform::UnitScope::system,
                                                  platform::unitFolders(platform::UnitScope::system))) {
    names.push_back(u.name);
  }
  // The alias link is not listed as a unit of its own; only the name it points to appears.
  EXPECT_EQ(names, std::vector<std::string>{"systemd-networkd.service"});
}

// A linked unit is only made available: it is off, switching it on enables it, and
// switching it off keeps it linked (systemctl's disable alone removes the link too).
TEST_F(SystemUnits, ALinkedUnitIsOffAndStaysLinked) {
  const std::string name = "tidewell-linked-test.service";
  // The unit lives in opt, outside the search folders, so the link call is what makes it known.
  unit("opt/tool/" + name);
  systemctl({"link", "/opt/tool/" + name});
  ASSERT_EQ(state(name), "linked");
  LaunchItem item(platform::URL::fileURL(dir / ("etc/systemd/system/" + name)),
                  LaunchItemType::of(LaunchItemType::Kind::systemUnit));
  EXPECT_FALSE(item.isAutoStartEnabled());
  // Switching off an item that is already off reports false and leaves the link in place.
  EXPECT_FALSE(item.setAutoStartEnabled(false));
  EXPECT_EQ(state(name), "linked");

  EXPECT_TRUE(item.setAutoStartEnabled(true));
  EXPECT_EQ(state(name), "enabled");
  EXPECT_TRUE(item.isAutoStartEnabled());
  // Here disabling succeeds, yet the state goes back to linked rather than to none.
  EXPECT_TRUE(item.setAutoStartEnabled(false));
  EXPECT_EQ(state(name), "linked");
  EXPECT_FALSE(item.isAutoStartEnabled());
}

TEST_F(SystemUnits, DisablingEndsARuntimeEnablementToo) {
  const std::string name = "tidewell-runtime-test.service";
  unit("usr/lib/systemd/system/" + name);
  // A --runtime enable counts as enabled for isAutoStartEnabled, and disabling has to end it too,
  // leaving disabled.
  systemctl({"enable", "--runtime", name});
  LaunchItem item(platform::URL::fileURL(dir / ("usr/lib/systemd/system/" + name)),
                  LaunchItemType::of(LaunchItemType::Kind::systemUnit));
  EXPECT_TRUE(item.isAutoStartEnabled());
  EXPECT_TRUE(item.setAutoStartEnabled(false));
  EXPECT_EQ(state(name), "disabled");
}

// The live system's provider: autostart entries of a home folder, through LaunchItem.
TEST(LinuxStartupItems, AutostartEntriesOfTheHomeFolder) {
  test::TempDir dir;
  // Both variables are saved and restored at the end, since the test changes them process-wide.
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const char* savedDirs = std::getenv("XDG_CONFIG_DIRS");
  std::string keepConfig = savedConfig ? savedConfig : "", keepDirs = savedDirs ? savedDirs : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_DIRS", (dir / "xdg").c_str(), 1);
  // With XDG_CONFIG_HOME unset, the user folder comes from the home set here, while
  // XDG_CONFIG_DIRS names the system folder.
  platform::Locations::setHome(dir / "home");
  dir.writeFile("home/.config/autostart/planted.desktop", "[Desktop Entry]\nName=Planted\nExec=/bin/true\n");
  dir.writeFile("xdg/autostart/system.desktop", "[Desktop Entry]\nName=System\nExec=/bin/true\n");

  // An empty delegate pointer is enough: the test calls linuxItems directly and reads its return
  // value.
  LaunchdManagedItemsFinder finder{std::weak_ptr<LaunchItemsFinderDelegate>()};
  std::vector<std::string> notes;
  auto items = finder.linuxItems(notes);
  std::vector<LaunchItem> autostart;
  // Only autostart entries are kept, since the running machine may add other kinds.
  for (const auto& item : items) {
    if (item.itemType.kind == LaunchItemType::Kind::autostartEntry) autostart.push_back(item);
  }
  ASSERT_EQ(autostart.size(), 2u);
  EXPECT_EQ(autostart[0].label(), "planted.desktop");
  // User entries come before system ones, as in the platform listing.
  EXPECT_EQ(autostart[1].label(), "system.desktop");
  EXPECT_TRUE(autostart[1].isAutoStartEnabled());
  EXPECT_TRUE(autostart[1].setAutoStartEnabled(false));
  EXPECT_FALSE(autostart[1].isAutoStartEnabled());
  // A second disable returns false because the entry is already off.
  EXPECT_FALSE(autostart[1].setAutoStartEnabled(false));
  EXPECT_NE(test::readText(dir / "home/.config/autostart/system.desktop").find("Hidden=true"), std::string::npos);
  // The system file is unchanged; only the user copy gains Hidden=true.
  EXPECT_EQ(test::readText(dir / "xdg/autostart/system.desktop"), "[Desktop Entry]\nName=System\nExec=/bin/true\n");
  // Without a running systemd, the finder is expected to leave at least one note.
  if (!platform::systemdIsRunning()) {
    EXPECT_FALSE(notes.empty());
  }

  // Locations and environment are put back so later tests see the real home.
  platform::Locations::reset();
  if (savedConfig) ::setenv("XDG_CONFIG_HOME", keepConfig.c_str(), 1);
  if (savedDirs) ::setenv("XDG_CONFIG_DIRS", keepDirs.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_DIRS");
}

}  // namespace
}  // namespace tw
