// How an application is removed through what installed it: the exact argument vectors,
// the refusals, and running them without a shell.
#include "platform/linux/package_removal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/locations.h"
#include "tests/support/temp_dir.h"

using namespace tw::platform;
using tw::test::TempDir;

namespace {

// Each test gets a fresh temporary root laid out as a small Linux system: a dpkg status database
// of four packages, .list files tying desktop entries to gimp, coreutils and libfoo, a GIMP
// flatpak deployed in both the system and the user installation, and one snap.
class PackageRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // coreutils is marked Essential and foo-app depends on libfoo, which the refusal test relies
    // on; foo-app gets no .list file and no desktop entry, so it never appears as an application
    // of its own.
    tmp.writeFile("var/lib/dpkg/status",
                  "Package: gimp\nStatus: install ok installed\nInstalled-Size: 10\n\n"
                  "Package: coreutils\nStatus: install ok installed\nEssential: yes\n\n"
                  "Package: libfoo\nStatus: install ok installed\n\n"
                  "Package: foo-app\nStatus: install ok installed\nDepends: libfoo\n\n");
    for (const char* package : {"gimp", "coreutils", "libfoo"}) {
      tmp.writeFile(std::string("var/lib/dpkg/info/") + package + ".list",
                    std::string("/usr/share/applications/") + package + ".desktop\n");
      tmp.writeFile(std::string("usr/share/applications/") + package + ".desktop",
                    "[Desktop Entry]\nType=Application\nName=N\nExec=/bin/true\n");
    }
    for (const char* installation : {"var/lib/flatpak", "home/u/.local/share/flatpak"}) {
      const std::string base = tmp / installation;
      // The active link pointing at a commit folder is what marks the ref as deployed; the same
      // ref in both installations is why the flatpak removal needs one command per installation.
      std::filesystem::create_directories(base + "/app/org.gimp.GIMP/x86_64/stable/c1");
      std::filesystem::create_symlink("c1", base + "/app/org.gimp.GIMP/x86_64/stable/active");
      tmp.writeFile(std::string(installation) + "/exports/share/applications/org.gimp.GIMP.desktop",
                    "[Desktop Entry]\nType=Application\nName=GIMP\nExec=flatpak run org.gimp.GIMP\nX-Flatpak=org.gimp.GIMP\n");
    }
    tmp.writeFile("var/lib/snapd/snaps/chromium_1.snap", "x");
    tmp.writeFile("var/lib/snapd/desktop/applications/chromium_chromium.desktop",
                  "[Desktop Entry]\nType=Application\nName=C\nExec=/snap/bin/chromium\nX-SnapInstanceName=chromium\n");
    // Tests that change the tree read it again into system, so every reference returned by
    // application() points into the object read last.
    system = LinuxSystem::read(SystemTree(tmp.path()), tmp / "home/u", false);
  }
  // Clears the program path override that the last test sets, so later tests build commands with
  // the real program paths.
  void TearDown() override { SystemPrograms::clearOverrides(); }

  // Throws when the id is missing, so a test with a wrong id fails loudly instead of using a
  // reference to nothing.
  const LinuxApplication& application(const std::string& id) const {
    for (const auto& app : system->applications()) {
      if (app.id == id) return app;
    }
    throw std::runtime_error("no application " + id);
  }

  TempDir tmp;
  std::shared_ptr<const LinuxSystem> system;
};

TEST_F(PackageRemovalTest, EachManagerGetsItsOwnArgumentVector) {
  using Commands = std::vector<std::vector<std::string>>;
  // The third argument decides whether pkexec is prefixed: with true the manager's program is run
  // directly, and with false the same vector is wrapped in pkexec.
  EXPECT_EQ(packageRemoval(*system, application("gimp"), true).commands,
            (Commands{{"/usr/bin/apt-get", "remove", "--yes", "gimp"}}));
  EXPECT_EQ(packageRemoval(*system, application("gimp"), false).commands,
            (Commands{{"/usr/bin/pkexec", "/usr/bin/apt-get", "remove", "--yes", "gimp"}}));
  // Installed for the system and for the user: both go, each from its own installation.
  EXPECT_EQ(packageRemoval(*system, application("org.gimp.GIMP"), false).commands,
            (Commands{{"/usr/bin/flatpak", "uninstall", "--system", "--noninteractive", "--assumeyes",
                       "app/org.gimp.GIMP/x86_64/stable"},
                      {"/usr/bin/flatpak", "uninstall", "--user", "--noninteractive", "--assumeyes",
                       "app/org.gimp.GIMP/x86_64/stable"}}));
  // The snap is removed by its instance name alone, with no confirmation flag.
  EXPECT_EQ(packageRemoval(*system, application("chromium"), true).commands,
            (Commands{{"/usr/bin/snap", "remove", "chromium"}}));
}

TEST_F(PackageRemovalTest, EssentialPackagesAndPackagesOthersNeedAreRefused) {
  // A refused removal carries no commands at all, only the refusal text, which names the package
  // and, for a dependency, the installed packages that need it.
  auto essential = packageRemoval(*system, application("coreutils"), true);
  EXPECT_TRUE(essential.commands.empty());
  EXPECT_EQ(essential.refusal, "its package coreutils is essential to the system");
  auto needed = packageRemoval(*system, application("libfoo"), true);
  EXPECT_TRUE(needed.commands.empty());
  EXPECT_EQ(needed.refusal, "other installed packages depend on its package libfoo: foo-app");
}

TEST_F(PackageRemovalTest, OnlyThePersonsOwnAppImagesAreRemovedAsFiles) {
  // One in the home; one a package installed (with the entry that starts it); one in a
  // system folder that no package owns.
  tmp.writeFile("home/u/Applications/Mine.AppImage", "x");
  tmp.writeFile("home/u/.local/share/applications/mine.desktop",
                "[Desktop Entry]\nType=Application\nName=Mine\nExec=/home/u/Applications/Mine.AppImage\n");
  tmp.writeFile("opt/vendor/Vendor.AppImage", "x");
  tmp.writeFile("usr/share/applications/vendor.desktop",
                "[Desktop Entry]\nType=Application\nName=Vendor\nExec=/opt/vendor/Vendor.AppImage\n");
  tmp.writeFile("opt/loose/Loose.AppImage", "x");
  tmp.writeFile("usr/local/share/applications/loose.desktop",
                "[Desktop Entry]\nType=Application\nName=Loose\nExec=/opt/loose/Loose.AppImage\n");
  // Replaces the status database, so from here vendor-app is the only installed dpkg package, and
  // it owns both the vendor AppImage and its desktop entry.
  tmp.writeFile("var/lib/dpkg/status",
                "Package: vendor-app\nStatus: install ok installed\nInstalled-Size: 10\n\n");
  tmp.writeFile("var/lib/dpkg/info/vendor-app.list",
                "/opt/vendor/Vendor.AppImage\n/usr/share/applications/vendor.desktop\n");
  for (const char* file : {"home/u/Applications/Mine.AppImage", "opt/vendor/Vendor.AppImage", "opt/loose/Loose.AppImage"}) {
    ::chmod((tmp / file).c_str(), 0755);
  }
  // Read again so the new files count; every reference taken below comes from this new system.
  system = LinuxSystem::read(SystemTree(tmp.path()), tmp / "home/u", false);

  const std::string mineFile = tmp / "home/u/Applications/Mine.AppImage";
  ASSERT_EQ(application("mine").manager, PackageManager::appImage);
  auto mine = packageRemoval(*system, application("mine"), false);
  EXPECT_FALSE(mine.refusal);
  // The person's own AppImage is removed as a file listed in paths, not through any package
  // manager command.
  EXPECT_NE(std::find(mine.paths.begin(), mine.paths.end(), mineFile), mine.paths.end());
  // The package's AppImage is the package's: apt-get removes it, never the removal job.
  const auto& vendor = application("vendor");
  EXPECT_EQ(vendor.manager, PackageManager::dpkg);
  EXPECT_TRUE(packageRemoval(*system, vendor, true).paths.empty());
  auto loose = packageRemoval(*system, application("loose"), true);
  EXPECT_TRUE(loose.paths.empty());
  // An AppImage that no package owns and that lies outside the home folder is neither removed as a
  // file nor silently skipped: the refusal names its path.
  EXPECT_EQ(loose.refusal, "/opt/loose/Loose.AppImage lies outside the home folder");
}

TEST_F(PackageRemovalTest, NamesAreCheckedBeforeTheyBecomeArguments) {
  // Names may start with a digit and may contain + and . after the first character; a leading
  // hyphen, uppercase letters, spaces, semicolons, the one-letter name "a" and the empty name are
  // refused.
  for (const char* good : {"gimp", "libc6", "g++", "python3.11", "0ad"}) EXPECT_TRUE(isValidPackageName(good)) << good;
  for (const char* bad : {"-y", "Gimp", "a", "gimp;rm", "gimp rm", ""}) EXPECT_FALSE(isValidPackageName(bad)) << bad;
  EXPECT_TRUE(isValidFlatpakRef("app/org.gimp.GIMP/x86_64/stable"));
  EXPECT_FALSE(isValidFlatpakRef("--system"));
  EXPECT_FALSE(isValidFlatpakRef("app/x;y"));
  EXPECT_TRUE(isValidSnapName("firefox_work"));
  EXPECT_FALSE(isValidSnapName("-firefox"));
  // commandLine only renders a vector for display: plain words stay bare, a word with a space or
  // quote is wrapped in single quotes with each quote written as '\'', and an empty word becomes
  // ''.
  EXPECT_EQ(commandLine({"/usr/bin/flatpak", "uninstall", "it's here", ""}), "/usr/bin/flatpak uninstall 'it'\\''s here' ''");
}

TEST_F(PackageRemovalTest, CommandsRunWithoutAShellAndStopAtTheFirstFailure) {
  const std::string recorded = tmp / "argv";
  // The fake writes each argument on its own line; "$@" leaves out the program's own name, so only
  // the arguments are recorded.
  tmp.writeFile("fake-apt-get", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + recorded + "'; done\n");
  tmp.writeFile("failing", "#!/bin/sh\nexit 3\n");
  ::chmod((tmp / "fake-apt-get").c_str(), 0755);
  ::chmod((tmp / "failing").c_str(), 0755);
  // Set before packageRemoval is called, because the program path is placed into the vector when
  // the vector is built.
  SystemPrograms::setOverride("apt-get", tmp / "fake-apt-get");

  PackageRemoval removal = packageRemoval(*system, application("gimp"), true);
  removal.commands.front().push_back("$(touch x); `y`");  // a word a shell would expand, passed as it is
  // nullopt means every command ran and exited with status 0.
  EXPECT_EQ(runPackageRemoval(removal), std::nullopt);
  std::ifstream in(recorded);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The word with $( ) and backquotes arrives exactly as given, which only holds if no shell
  // parsed the arguments.
  EXPECT_EQ(text, "remove\n--yes\ngimp\n$(touch x); `y`\n");

  // The first command exits with status 3, so the second must not run; the result names the
  // failing program and its exit status.
  removal.commands = {{tmp / "failing"}, {tmp / "fake-apt-get", "never"}};
  EXPECT_EQ(runPackageRemoval(removal), tmp / "failing" + " failed (exit status 3)");
  removal.commands = {{tmp / "missing-program"}};
  // A program that cannot be executed yields a message, so the optional must hold a value before
  // find is called on it.
  EXPECT_NE(runPackageRemoval(removal)->find("could not start"), std::string::npos);
}

}  // namespace
