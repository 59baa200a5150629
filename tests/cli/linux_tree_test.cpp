// The uninstaller's commands over the generated Linux tree (make-sample-volume.py
// --linux): the applications listed, each one's files, the leftovers offered and what
// `uninstall --dry-run` would run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/cli/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs a shell command and returns all of its stdout; if popen fails the result is empty, and
// pclose's status is ignored, so a failed script shows up later as a JSON parse error.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class LinuxTree : public ::testing::Test {
 protected:
  // The tree is generated once for the whole suite and shared by every test, which is why these
  // tests only list, report and dry-run.
  static void SetUpTestSuite() {
    folder = new tw::test::TempDir;
    const std::string script = TW_SAMPLE_VOLUME_SCRIPT;
    ASSERT_EQ(std::system(("python3 '" + script + "' --linux '" + folder->path() + "/tree' 1 2>/dev/null").c_str()), 0);
    // known is the script's JSON account of what the tree holds, the reference each test compares
    // against.
    known = nlohmann::json::parse(capture("python3 '" + script + "' --linux --contents"));
  }
  // Frees the shared folder and resets the pointer, so the next suite starts from null.
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // The path inside the tree of a path the tool printed.
  std::string inTree(const std::string& path) const { return path.substr(root().size() + 1); }
  std::string root() const { return folder->path() + "/tree"; }
  // --root is inserted right after the first argument, so {"apps", "files", "--json"} runs as apps
  // --root <root> files --json; args must not be empty.
  tw::test::ToolRun run(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--root", root()});
    return tw::test::runTidewell(args);
  }

  // static inline members give every test in the suite the same folder and truth without a
  // definition outside the class.
  static inline tw::test::TempDir* folder = nullptr;
  static inline nlohmann::json known;
};

TEST_F(LinuxTree, AppsListsWhatEachManagerInstalled) {
  auto result = run({"apps", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // listed maps each application id to its manager; byID keeps the whole entry for the size
  // checks.
  std::map<std::string, std::string> listed;
  std::map<std::string, nlohmann::json> byID;
  for (const auto& app : nlohmann::json::parse(result.out)) {
    listed[app["id"]] = app["source"]["manager"];
    byID[app["id"]] = app;
  }
  using Sources = std::map<std::string, std::string>;
  EXPECT_EQ(listed, known["applications"].get<Sources>());
  // Sizes as the managers record them: dpkg's Installed-Size, the snap's two revisions.
  EXPECT_EQ(byID["gimp"]["bundles"][0]["size"], 19750 * 1024);
  EXPECT_EQ(byID["chromium"]["bundles"].size(), 2u);
  EXPECT_EQ(byID["gimp"]["source"]["name"], "gimp");

  auto table = run({"apps"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  // Paths as the system names them: the package's entry, the AppImage in the home.
  EXPECT_NE(table.out.find("/usr/share/applications/gimp.desktop"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("~/Applications/Joplin-2.13.AppImage"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("snap (2 revisions)"), std::string::npos) << table.out;
  // No line may show the temporary root: the table shows paths as the system names them, with ~
  // for the home.
  EXPECT_EQ(table.out.find(root()), std::string::npos) << table.out;
}

TEST_F(LinuxTree, LeftoversAreExactlyTheRemovedOnesFiles) {
  auto list = run({"leftovers", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::vector<std::string> expectedIDs;
  std::map<std::string, std::set<std::string>> expectedFiles;
  // Each leftover in known is a pair, [id, files]; the ids are compared as a vector, so their
  // order matters as well.
  for (const auto& leftover : known["leftovers"]) {
    expectedIDs.push_back(leftover[0]);
    expectedFiles[leftover[0]] = leftover[1].get<std::set<std::string>>();
  }
  EXPECT_EQ(nlohmann::json::parse(list.out).get<std::vector<std::string>>(), expectedIDs);

  auto files = run({"leftovers", "--files", "--json"});
  ASSERT_EQ(files.exitCode, 0) << files.err;
  std::map<std::string, std::set<std::string>> found;
  std::set<std::string> offered;
  for (const auto& report : nlohmann::json::parse(files.out)) {
    auto& paths = found[report["id"]];
    for (const auto& file : report["files"]) {
      paths.insert(inTree(file["path"]));
      offered.insert(inTree(file["path"]));
    }
  }
  EXPECT_EQ(found, expectedFiles);
  // holds(folder, path) is true when path is folder or lies below it; the slash check keeps
  // "/a/bc" from counting as inside "/a/b".
  auto holds = [](const std::string& folder, const std::string& path) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
  };
  for (const auto& path : offered) {
    // An offered path may neither lie inside a never-offered path nor contain one.
    for (const auto& never : known["neverOffered"]) {
      EXPECT_FALSE(holds(never, path) || holds(path, never)) << path << " touches " << never;
    }
    // An offered path may lie inside a shared folder but must never contain one whole.
    for (const auto& shared : known["sharedFolders"]) EXPECT_FALSE(holds(path, shared)) << path << " holds " << shared;
  }
}

TEST_F(LinuxTree, AnApplicationsFilesAndItsOwnBundle) {
  auto result = run({"apps", "files", "--json", "gimp", "org.kde.krita", "transmission-gtk"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::set<std::string>> files;
  for (const auto& report : nlohmann::json::parse(result.out)) {
    for (const auto& file : report["files"]) files[report["id"]].insert(inTree(file["path"]));
  }
  EXPECT_EQ(files["gimp"], (std::set<std::string>{"home/sam/.cache/gimp", "home/sam/.config/GIMP"}));
  EXPECT_EQ(files["org.kde.krita"], (std::set<std::string>{"home/sam/.var/app/org.kde.krita"}));
  EXPECT_EQ(files["transmission-gtk"], (std::set<std::string>{"home/sam/.config/autostart/transmission-gtk.desktop",
                                                              "home/sam/.config/transmission"}));
  // Any of an application's names finds it: the package, a desktop entry id.
  EXPECT_EQ(run({"apps", "files", "--json", "libgimp2.0"}).exitCode, 1);
  auto byEntry = run({"apps", "files", "--json", "uxterm"});
  EXPECT_EQ(byEntry.exitCode, 1) << "a hidden entry names no application";
  EXPECT_EQ(run({"apps", "files", "--json", "openssh-client"}).exitCode, 1) << "no desktop entry: no application";
}

TEST_F(LinuxTree, UninstallDryRunShowsTheManagersCommandsAndRefusesDependencies) {
  // Four applications in one dry run; the expected lines show the manager's command for each, or
  // the files that would be trashed.
  auto gimp = run({"uninstall", "--dry-run", "gimp", "org.kde.krita", "chromium", "appimagekit_joplin"});
  ASSERT_EQ(gimp.exitCode, 0) << gimp.err;
  for (const char* expected :
       {"gimp (dpkg)", "/usr/bin/apt-get remove --yes gimp",
        "org.kde.krita (flatpak)",
        "would skip (prepared root): /usr/bin/flatpak uninstall --system --noninteractive --assumeyes "
        "app/org.kde.krita/x86_64/stable",
        "/usr/bin/snap remove chromium", "would trash ~/Applications/Joplin-2.13.AppImage",
        "would trash ~/.local/share/applications/appimagekit_joplin.desktop", "would trash ~/.config/Joplin",
        "would trash ~/.config/GIMP"}) {
    EXPECT_NE(gimp.out.find(expected), std::string::npos) << expected << "\n" << gimp.out;
  }
  // The package's own files go with the package, not through the removal job.
  EXPECT_EQ(gimp.out.find("would trash /usr/share/applications/gimp.desktop"), std::string::npos) << gimp.out;
  EXPECT_EQ(gimp.out.find("/etc/gimp"), std::string::npos) << gimp.out;

  // Another installed package depends on this one, so the dry run is refused with exit code 1 and
  // the dependent package is named on stderr.
  auto calculator = run({"uninstall", "--dry-run", "org.gnome.Calculator"});
  EXPECT_EQ(calculator.exitCode, 1);
  EXPECT_NE(calculator.err.find("other installed packages depend on its package gnome-calculator: desktop-base-apps"),
            std::string::npos)
      << calculator.err;

  auto json = run({"uninstall", "--dry-run", "--json", "libreoffice-writer"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // The first app's plan; its first skipped command is an argument list whose last word is the
  // package name.
  auto plan = nlohmann::json::parse(json.out)["apps"][0];
  EXPECT_EQ(plan["skippedCommands"][0].back(), "libreoffice-writer");
  // The folder Calc uses as well stays, as what other installed applications share.
  ASSERT_EQ(plan["shared"].size(), 1u) << json.out;
  EXPECT_TRUE(plan["shared"][0]["path"].get<std::string>().ends_with("/home/sam/.config/libreoffice")) << json.out;
}

}  // namespace
