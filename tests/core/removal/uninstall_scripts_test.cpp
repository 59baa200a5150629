// The uninstall-script catalogue: parsing, the uninstall flow, the shell runner and
// the system-protection test.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "core/removal/uninstall_scripts_manager.h"
#include "tests/core/removal/removal_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw;
using tw::test::exists;
using tw::test::readAll;
using tw::test::TempDir;

namespace {

using Completion = std::tuple<bool, std::vector<std::string>, std::vector<std::string>>;

// Runs uninstallApp and packs the completion's three arguments into one tuple. The helper relies
// on the completion arriving exactly once and before uninstallApp returns: a second call or a
// missing call fails the test. With no call at all it returns an empty Completion, so the caller's
// own checks fail instead of value() throwing.
Completion uninstall(const UninstallScriptsManager& manager, const AppInfos& infos) {
  std::optional<Completion> result;
  uninstallApp(manager, infos, [&](bool ok, std::vector<std::string> paths, std::vector<std::string> commands) {
    EXPECT_FALSE(result.has_value()) << "complete is called once";
    result.emplace(ok, std::move(paths), std::move(commands));
  });
  EXPECT_TRUE(result.has_value()) << "complete is called before returning";
  return result.value_or(Completion{});
}

}  // namespace

// The catalogue covers every case at once. Ids are compared without case, so the upper-case twin
// replaces the lower-case one whole. A script of only whitespace gives no command, an app without
// id still counts, and a non-app element is skipped.
TEST(UninstallScriptsManager, ParsesEntriesKeepsLineBreaksAndLetsLaterTwinsReplace) {
  auto manager = UninstallScriptsManager::fromXML(R"(<?xml version="1.0"?>
<scripts>
  <app id="com.example.Both">
    <uninstaller>
      if true
      then echo one
      fi
    </uninstaller>
    <script useAdminPrivileges="true">rm -f /tmp/x &amp;&amp; true</script>
  </app>
  <app id="com.example.Blank"><script>   
  </script></app>
  <app id="com.example.twin"><script>first</script></app>
  <app id="COM.EXAMPLE.TWIN"><script useAdminPrivileges="TRUE">second</script></app>
  <app><script>no id</script></app>
  <other>ignored</other>
</scripts>)");
  const auto& c = manager.uninstallScripts;
  // Four entries: Both, Blank, the merged twin and the id-less app; the other element adds none.
  ASSERT_EQ(c.size(), 4u);
  const auto& both = c.at(CaseInsensitiveString("com.example.both"));
  // The parser delivers text in pieces (lines, entities); the command keeps them all
  // and is trimmed once, at its ends.
  EXPECT_EQ(both.uninstallerScript, "if true\n      then echo one\n      fi");
  // The doubled entity in the source text arrives decoded as two ampersands.
  EXPECT_EQ(both.scriptString, "rm -f /tmp/x && true");
  EXPECT_TRUE(both.useAdminPrivileges);
  EXPECT_FALSE(c.at(CaseInsensitiveString("com.example.Blank")).scriptString.has_value());
  const auto& twin = c.at(CaseInsensitiveString("com.example.twin"));
  EXPECT_EQ(twin.scriptString, "second");
  // The flag is set only by the exact text "true". "TRUE" leaves it false, and the later twin
  // carries that false over the earlier entry.
  EXPECT_FALSE(twin.useAdminPrivileges);
  // An app element with no id is stored under the empty key, not dropped.
  EXPECT_EQ(c.at(CaseInsensitiveString("")).scriptString, "no id");
}

// An error anywhere discards entries already parsed, as the unterminated case shows. An empty
// input and bytes that are not text also give an empty catalogue.
TEST(UninstallScriptsManager, MalformedOrMissingCataloguesBehaveAsEmpty) {
  EXPECT_TRUE(UninstallScriptsManager::fromXML("<scripts><app id='x'><script>unterminated").uninstallScripts.empty());
  EXPECT_TRUE(UninstallScriptsManager::fromXML("").uninstallScripts.empty());
  EXPECT_TRUE(UninstallScriptsManager::fromXML("\xff\xfe garbage").uninstallScripts.empty());
}

// shared() yields the catalogue that ships with the build. Every key keeps a non-empty original
// spelling, and the catalogue has at least one root script and at least one user uninstaller.
TEST(UninstallScriptsManager, TheShippedCatalogueDecryptsAndParses) {
  const auto& catalogue = UninstallScriptsManager::shared().uninstallScripts;
  ASSERT_FALSE(catalogue.empty());
  bool anyRoot = false, anyUser = false;
  for (const auto& [id, entry] : catalogue) {
    EXPECT_FALSE(id.origin().empty());
    anyRoot |= entry.scriptString.has_value();
    anyUser |= entry.uninstallerScript.has_value();
  }
  EXPECT_TRUE(anyRoot && anyUser);
}

TEST(UninstallApp, RunsUserUninstallersAndReturnsPathsAndRootCommands) {
  TempDir dir;
  std::string ranUser = dir / "user-ran", ranOnly = dir / "only-ran";
  std::string xml = "<scripts>"
                    "<app id='com.example.Both'><uninstaller>echo uninstallFailed; touch '" + ranUser +
                    "'</uninstaller><script>root-both</script></app>"
                    "<app id='com.example.RootOnly'><script>root-only</script></app>"
                    "<app id='com.example.UserOnly'><uninstaller>touch '" + ranOnly + "'</uninstaller></app>"
                    "<app id='com.example.NotChosen'><uninstaller>touch '" + dir / "never" + "'</uninstaller></app>"
                    "</scripts>";
  auto manager = UninstallScriptsManager::fromXML(xml);
  // Both is asked for in upper case and still matches. Unknown has no entry but its path is still
  // returned. NotChosen is in the catalogue but not asked for, so nothing of it runs.
  AppInfos infos = {{CaseInsensitiveString("COM.EXAMPLE.BOTH"), {"/Applications/Both.app"}},
                    {CaseInsensitiveString("com.example.RootOnly"), {"/Applications/Root.app", "/Library/Root"}},
                    {CaseInsensitiveString("com.example.UserOnly"), {"/Applications/User.app"}},
                    {CaseInsensitiveString("com.example.Unknown"), {"/Applications/Unknown.app"}}};
  // Paths come in the order of the ids compared without case (both, rootonly, unknown, useronly).
  // ok stays true even though the Both uninstaller prints the failure word.
  auto [ok, paths, commands] = uninstall(manager, infos);
  EXPECT_TRUE(ok);
  EXPECT_EQ(paths, (std::vector<std::string>{"/Applications/Both.app", "/Applications/Root.app", "/Library/Root",
                                             "/Applications/Unknown.app", "/Applications/User.app"}));
  // An entry with both runs its uninstaller first; its root command is listed once.
  EXPECT_EQ(commands, (std::vector<std::string>{"root-only", "root-both"}));
  EXPECT_TRUE(exists(ranUser));  // waited for: the call blocks while uninstallers run
  EXPECT_TRUE(exists(ranOnly));
  EXPECT_FALSE(exists(dir / "never"));
}

// The catalogue is empty, so only the licence-removal key itself makes the script at
// licenseRemovalScriptPath run. That script runs in the background, so the test pumps the main
// loop for up to ten seconds until the marker appears. Removing the script afterwards keeps it
// from affecting later tests.
TEST(UninstallApp, TheLicenceRemovalKeyRunsTheBundleScriptInAnyCase) {
  std::string script = licenseRemovalScriptPath();
  fs::create_directories(fs::path(script).parent_path());
  TempDir dir;
  std::string marker = dir / "licence-removed";
  {
    // Kept in its own block so the stream is flushed and closed before the script can run.
    std::ofstream out(script);
    out << "touch '" << marker << "'\n";
  }
  auto manager = UninstallScriptsManager::fromXML("<scripts/>");
  auto [ok, paths, commands] =
      uninstall(manager, {{CaseInsensitiveString("COM.MICROSOFT.LICENSE.REMOVE"), {"/Library/x"}}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(paths, std::vector<std::string>{"/Library/x"});
  EXPECT_TRUE(test::runMainUntil([&] { return exists(marker); }, std::chrono::seconds(10)));
  fs::remove(script);
}

// The exit status is ignored: only the word uninstallFailed fails the run, whether it appears on
// stdout or stderr. Output bytes that are not text do not cause a failure.
TEST(RunShellScript, FailsOnlyWhenTheOutputSaysUninstallFailed) {
  EXPECT_TRUE(runShellScript("echo done"));
  EXPECT_TRUE(runShellScript("exit 4"));
  EXPECT_FALSE(runShellScript("echo uninstallFailed"));
  EXPECT_FALSE(runShellScript("echo 'reason: uninstallFailed' >&2"));
  EXPECT_TRUE(runShellScript("printf '\\377\\376'"));
}

TEST(Rootless, TrueOnlyForFilesCarryingTheProtectionAttribute) {
  TempDir dir;
  auto protectedFile = dir.writeFile("System/protected", 1);
  auto plain = dir.writeFile("plain", 1);
  // The attribute is set in the user namespace. When the file system refuses it, the test is
  // skipped rather than failed.
  if (setxattr(protectedFile.c_str(), "user.com.apple.rootless", "", 0, 0) != 0) {
    GTEST_SKIP() << "this file system has no user extended attributes";
  }
  EXPECT_TRUE(rootless(protectedFile));
  EXPECT_FALSE(rootless(plain));
  // A missing file counts as unprotected rather than as an error.
  EXPECT_FALSE(rootless(dir / "missing"));
}
