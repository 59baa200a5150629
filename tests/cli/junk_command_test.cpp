// `tidewell junk` over a volume the test lays out: what each category reports, the
// exclusions, and --clean --trash moving exactly what was reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "tests/cli/tool_runner.h"
#include "tests/support/app_bundle.h"
#include "tests/support/temp_dir.h"

using tw::test::runTidewell;
using tw::test::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Lays out in vol a volume with two installed applications and junk of every category. home is the
// user folder inside it and is passed as --home.
class JunkCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    home = vol / "Users/u";
    app("com.example.Editor", "Editor");
    app("com.example.Viewer", "Viewer");
    // System caches: the skip list, a folder holding an excluded path, loose files.
    vol.writeFile("Library/Caches/com.vendor.tool/data", 100);
    vol.writeFile("Library/Caches/ColorSync/profile", 10);
    vol.writeFile("Library/Caches/Desktop Pictures/a.png", 10);
    // This folder differs from the skipped ColorSync only by case, yet the test expects it to be
    // reported.
    vol.writeFile("Library/Caches/colorsync/profile", 10);
    vol.writeFile("Library/Caches/loose.bin", 7);
    // Shared holds an excluded path, so its other entries, spare and deeper, are expected to be
    // reported instead of Shared itself.
    vol.writeFile("Library/Caches/Shared/keep/x", 5);
    vol.writeFile("Library/Caches/Shared/spare", 5);
    vol.writeFile("Library/Caches/Shared/deeper/y", 5);
    // Kept is excluded as a whole, so nothing under it is expected to be reported.
    vol.writeFile("Library/Caches/Kept/inside", 3);
    vol.writeFile("System/Library/Caches/com.apple.coresymbolicationd/x", 5);
    // Logs: the log folder, the diagnostics store, chosen names of the system log folder.
    vol.writeFile("Library/Logs/Vendor/run.log", 3);
    vol.writeFile("private/var/db/diagnostics/store", 4);
    // The test expects the first five names to be reported and the five look-alikes after them to
    // be left alone.
    for (const char* name : {"install.log", "system.log3.gz", "wifi-2023.log", "fsck_apfs.log", "daily.out",
                             "installer.log", "Install.log", "system.log.0.gz", "install.log.bak", "weekly.out"}) {
      vol.writeFile(std::string("private/var/log/") + name, 1);
    }
    // The test expects asl to be reported as one folder rather than file by file.
    vol.writeFile("private/var/log/asl/2023.asl", 2);
    // Trash.
    vol.writeFile("Users/u/.Trash/old.txt", 9);
    vol.writeFile("Users/u/.Trash/folder/inner", 9);
    vol.writeFile("Users/u/.Trash/private/x", 9);
    // Application junk: caches and logs of the installed applications, caches of an
    // application that is gone, the system's own caches (never reported), user data.
    vol.writeFile("Users/u/Library/Caches/com.example.Editor/Cache.db", 50);
    vol.writeFile("Users/u/Library/Logs/com.example.Editor/editor.log", 20);
    vol.writeFile("Users/u/Library/Caches/com.example.Viewer/Cache.db", 30);
    // keep is excluded, so the test expects only Cache.db from the Viewer's cache folder.
    vol.writeFile("Users/u/Library/Caches/com.example.Viewer/keep/x", 30);
    // No installed application has this identifier, so the test expects it under identifierJunk.
    vol.writeFile("Users/u/Library/Caches/com.gone.Tool/blob", 40);
    vol.writeFile("Users/u/Library/Caches/com.apple.Spotlight/x", 40);
    vol.writeFile("Users/u/Library/Caches/CloudKit/x", 40);
    vol.writeFile("Users/u/Documents/notes.txt", 40);
    // The test does not expect the preferences file among the Editor's junk.
    vol.writeFile("Users/u/Library/Preferences/com.example.Editor.plist", "<plist/>");
  }
  void app(const std::string& id, const std::string& name) {
    tw::test::writeAppBundle(vol, "Applications/" + name + ".app", id, name);
  }
  std::vector<std::string> command(std::vector<std::string> more) const {
    // The exclusions are written as paths inside the volume, without vol's own location in front.
    std::vector<std::string> args{"junk",
                                  "--root",
                                  vol.path(),
                                  "--home",
                                  home,
                                  "--exclude",
                                  "/Library/Caches/Shared/keep",
                                  "--exclude",
                                  "/Library/Caches/Kept",
                                  "--exclude",
                                  "/Users/u/.Trash/private",
                                  "--exclude",
                                  "/Users/u/Library/Caches/com.example.Viewer/keep"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string relative(const std::string& path) const {
    // rfind with position 0 is a prefix test. For example, with vol at /tmp/v,
    // "/tmp/v/Library/Logs" becomes "/Library/Logs", and other paths come back unchanged.
    return path.rfind(vol.path(), 0) == 0 ? path.substr(vol.path().size()) : path;
  }
  std::set<std::string> paths(const Json& list) const {
    std::set<std::string> out;
    // at() throws when an item has no "path", which fails the test instead of inserting an empty
    // entry.
    for (const auto& item : list) out.insert(relative(item.at("path").get<std::string>()));
    return out;
  }
  // Every path of the volume, but the applications (read, never changed).
  std::set<std::string> everything() const {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(vol.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string path = relative(it->path().string());
      // Application bundles are only read by the tool, so they are left out of the before/after
      // comparison.
      if (path.rfind("/Applications", 0) != 0) out.insert(path);
    }
    return out;
  }

  // What an item holds: each file's path inside it with its content.
  using Content = std::vector<std::pair<std::string, std::string>>;
  // For a plain file or a symlink, the result is one entry with an empty name, because
  // symlink_status does not follow the link. For a folder, the result is every regular file's
  // relative path and content, sorted so that equal trees compare equal whatever the iteration
  // order.
  static Content contentOf(const std::string& path) {
    auto read = [](const fs::path& file) {
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (!fs::is_directory(fs::symlink_status(path))) return {{"", read(path)}};
    Content content;
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) content.emplace_back(fs::relative(it->path(), path).string(), read(it->path()));
    }
    std::sort(content.begin(), content.end());
    return content;
  }
  std::set<std::string> trashEntries() const {
    std::set<std::string> names;
    // Lists only the top-level names in the home's Trash, which is where cleaning puts moved
    // items.
    for (const auto& entry : fs::directory_iterator(home + "/.Trash")) names.insert(entry.path().filename().string());
    return names;
  }

  TempDir vol;
  std::string home;
};

}  // namespace

TEST_F(JunkCommand, ReportsEachCategoryExactlyAndCleansExactlyThat) {
  auto run = runTidewell(command({"--json"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json found = Json::parse(run.out);

  EXPECT_EQ(paths(found["systemCaches"]),
            (std::set<std::string>{"/Library/Caches/com.vendor.tool", "/Library/Caches/colorsync",
                                   "/Library/Caches/loose.bin", "/Library/Caches/Shared/spare",
                                   "/Library/Caches/Shared/deeper",
                                   "/System/Library/Caches/com.apple.coresymbolicationd"}));
  EXPECT_EQ(paths(found["systemLogs"]),
            (std::set<std::string>{"/Library/Logs/Vendor", "/private/var/db/diagnostics",
                                   "/private/var/log/install.log", "/private/var/log/system.log3.gz",
                                   "/private/var/log/wifi-2023.log", "/private/var/log/fsck_apfs.log",
                                   "/private/var/log/daily.out", "/private/var/log/asl"}));
  // .Trash/private is excluded, so the test expects only the other two Trash entries.
  EXPECT_EQ(paths(found["trash"]), (std::set<std::string>{"/Users/u/.Trash/old.txt", "/Users/u/.Trash/folder"}));
  EXPECT_TRUE(found["diskImages"].empty());
  EXPECT_TRUE(found["purgeable"].empty());

  std::map<std::string, std::set<std::string>> appJunk;
  for (const auto& group : found["appJunk"]) {
    // Each group names the bundle of its application, and the bundle path is checked against the
    // group's identifier.
    EXPECT_EQ(relative(group["app"].get<std::string>()),
              "/Applications/" + std::string(group["id"] == "com.example.Editor" ? "Editor" : "Viewer") + ".app");
    appJunk[group["id"].get<std::string>()] = paths(group["files"]);
  }
  EXPECT_EQ(appJunk, (std::map<std::string, std::set<std::string>>{
                         {"com.example.Editor",
                          {"/Users/u/Library/Caches/com.example.Editor", "/Users/u/Library/Logs/com.example.Editor"}},
                         // The Viewer's cache folder holds an excluded path: its other entries instead.
                         {"com.example.Viewer", {"/Users/u/Library/Caches/com.example.Viewer/Cache.db"}},
                     }));
  std::map<std::string, std::set<std::string>> identifierJunk;
  for (const auto& group : found["identifierJunk"]) identifierJunk[group["id"]] = paths(group["files"]);
  EXPECT_EQ(identifierJunk, (std::map<std::string, std::set<std::string>>{
                                {"com.gone.Tool", {"/Users/u/Library/Caches/com.gone.Tool"}}}));
  EXPECT_TRUE(found["internetCaches"].empty());

  // Clean: exactly the reported items leave their place, into the home's Trash.
  std::set<std::string> reported;
  // The union of every reported path, both flat categories and grouped ones, is what cleaning must
  // move.
  for (const char* category : {"systemCaches", "systemLogs", "trash"}) {
    for (const auto& p : paths(found[category])) reported.insert(p);
  }
  for (const char* category : {"appJunk", "identifierJunk"}) {
    for (const auto& group : found[category]) {
      for (const auto& p : paths(group["files"])) reported.insert(p);
    }
  }
  const std::set<std::string> before = everything();
  std::multiset<Content> reportedContent;
  // A multiset of contents, not names, is kept because the Trash may rename what it receives and
  // two items may hold the same files.
  for (const auto& item : reported) reportedContent.insert(contentOf(vol.path() + item));
  const std::set<std::string> trashBefore = trashEntries();
  auto clean = runTidewell(command({"--json", "--clean", "--trash", "--yes"}));
  EXPECT_EQ(clean.exitCode, 0) << clean.err << clean.out;
  const std::set<std::string> after = everything();
  // Each path that existed before must be gone exactly when it lies at or under a reported item.
  for (const auto& path : before) {
    bool insideReported = false;
    for (const auto& item : reported) {
      if (path == item || path.rfind(item + "/", 0) == 0) insideReported = true;
    }
    if (path.rfind("/Users/u/.Trash/", 0) == 0 && !insideReported) continue;  // the Trash takes new items
    EXPECT_EQ(after.count(path) > 0, !insideReported) << path;
  }
  // Moved, not deleted: the Trash's new entries hold exactly what the items held.
  std::multiset<Content> trashed;
  for (const auto& name : trashEntries()) {
    // New names are taken, plus names matching reported Trash items, since those were already in
    // the Trash and may keep their names after the move.
    if (!trashBefore.count(name) || reported.count("/Users/u/.Trash/" + name)) {
      trashed.insert(contentOf(home + "/.Trash/" + name));
    }
  }
  EXPECT_EQ(trashed, reportedContent);
}

namespace {

// A small volume of its own: vendors' shared log folders that applications also claim,
// a browser, and a sparse disk image.
class JunkSelection : public ::testing::Test {
 protected:
  // The test builds its own volume with three applications whose vendors also own shared log
  // folders, plus a browser and a large sparse disk image.
  void SetUp() override {
    for (auto [id, name] : {std::pair{"com.adobe.illustrator", "Adobe Illustrator"},
                            std::pair{"com.microsoft.edgemac", "Microsoft Edge"},
                            std::pair{"com.microsoft.Excel", "Microsoft Excel"}}) {
      tw::test::writeAppBundle(vol, std::string("Applications/") + name + ".app", id, name);
    }
    // The Adobe and Microsoft log folders are expected under systemLogs even though applications
    // from those vendors are installed.
    vol.writeFile("Library/Logs/Adobe/install.log", 3000);
    vol.writeFile("Library/Logs/Microsoft/update.log", 3000);
    vol.writeFile("Library/Caches/com.vendor.tool/data", 100);
    // The browser's cache is expected under internetCaches, not appJunk.
    vol.writeFile("Users/u/Library/Caches/com.microsoft.edgemac/Cache.db", 5000);
    vol.writeFile("Users/u/Library/Caches/com.microsoft.Excel/Cache.db", 5000);
    vol.writeFile("Users/u/Library/Logs/Microsoft Excel/excel.log", 500);
    const std::string image = vol.makeDir("Users/u/Downloads") + "/installer.dmg";
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT, 0644);
    // ftruncate extends the file to 655,000,000 bytes without writing data, so the file's length
    // is far larger than the disk space it uses.
    ASSERT_EQ(::ftruncate(fd, 655'000'000), 0);
    ::close(fd);
  }
  // Prepends the root and --json to the extra arguments, expects exit code 0, and parses standard
  // output as the report.
  Json run(std::vector<std::string> more, const tw::test::ToolRunOptions& options = {}) const {
    std::vector<std::string> args{"junk", "--root", vol.path(), "--json"};
    args.insert(args.end(), more.begin(), more.end());
    auto result = runTidewell(args, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Json::parse(result.out);
  }
  // Every reported path with its category.
  std::map<std::string, std::string> categories(const Json& found) const {
    std::map<std::string, std::string> out;
    for (const auto& [category, list] : found.items()) {
      for (const auto& entry : list) {
        const Json files = entry.contains("files") ? entry["files"] : Json::array({entry});
        for (const auto& file : files) {
          EXPECT_TRUE(file.contains("type")) << file.dump();
          out[file["path"].get<std::string>().substr(vol.path().size())] = category;
        }
      }
    }
    return out;
  }

  TempDir vol;
};

}  // namespace

TEST_F(JunkSelection, AnItemIsInOneCategoryWhateverIsSelected) {
  auto all = categories(run({}));
  EXPECT_EQ(all["/Library/Logs/Adobe"], "systemLogs");
  EXPECT_EQ(all["/Library/Logs/Microsoft"], "systemLogs");
  EXPECT_EQ(all["/Users/u/Library/Caches/com.microsoft.edgemac"], "internetCaches");
  EXPECT_EQ(all["/Users/u/Library/Caches/com.microsoft.Excel"], "appJunk");
  // "identifierJunk,diskImages" selects two categories at once. The find() test below matches each
  // of them as a substring.
  for (const std::string only : {"appJunk", "internetCaches", "systemLogs", "identifierJunk,diskImages"}) {
    auto part = categories(run({"--only", only}));
    // No selection may move a path into a different category than the full run gave it.
    for (const auto& [path, category] : part) EXPECT_EQ(all[path], category) << "--only " << only << ": " << path;
    for (const auto& [path, category] : all) {
      if (only.find(category) != std::string::npos) {
        // part[path] inserts an empty category for a missing path, so a path that a selection
        // drops fails the check.
        EXPECT_EQ(part[path], category) << "--only " << only << ": " << path;
      }
    }
  }
}

TEST_F(JunkSelection, SizesAreTheDiskSpaceRemovingFrees) {
  auto found = run({"--only", "diskImages"});
  ASSERT_EQ(found["diskImages"].size(), 1u);
  // The size is expected to be the disk space the sparse image uses, below 1,000,000, rather than
  // its length.
  EXPECT_LT(found["diskImages"][0]["size"].get<std::int64_t>(), 1'000'000);  // not its 655 MB length
  EXPECT_EQ(found["diskImages"][0]["type"], "file");

  // Without --trash, the test expects the removal to free roughly the same small amount.
  auto cleaned = run({"--only", "diskImages", "--clean", "--yes"});
  EXPECT_LT(cleaned["removal"]["freedBytes"].get<std::int64_t>(), 1'000'000);
  EXPECT_EQ(cleaned["removal"]["items"][0]["status"], "ok");
  // Nothing found: the same document, with an empty removal.
  auto nothing = run({"--only", "diskImages", "--clean", "--yes"});
  EXPECT_TRUE(nothing.contains("found") && nothing.contains("removal")) << nothing.dump();
  EXPECT_TRUE(nothing["removal"]["items"].empty());
}

TEST_F(JunkSelection, AFolderItCouldNotReadMarksItsFigureAndFails) {
  // Running the tool as nobody needs root privileges, so the test skips otherwise.
  if (!tw::test::canDropToNobody()) GTEST_SKIP() << "needs root to run the tool as another user";
  vol.writeFile("Library/Caches/com.vendor.tool/private/blob", 400000);
  // Mode 0700 leaves private readable only by its owner, which is not the user the tool runs as.
  ASSERT_EQ(::chmod((vol / "Library/Caches/com.vendor.tool/private").c_str(), 0700), 0);
  tw::test::openPathToEveryone(vol / "Library/Caches/com.vendor.tool");
  // Without --json, the tool prints its text report, where the figure for the unreadable folder is
  // marked.
  auto result = runTidewell({"junk", "--root", vol.path(), "--only", "systemCaches"}, {.asNobody = true});
  // Exit code 1 together with the "(incomplete)" mark and the folder named on standard error is
  // the expected failure.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("(incomplete)"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find(vol / "Library/Caches/com.vendor.tool/private"), std::string::npos) << result.err;
}

TEST_F(JunkCommand, NestedExclusionsInEveryCategorySurviveCleaning) {
  const std::vector<std::string> kept{
      "/Library/Caches/Shared/deeper/keep2",  // a second exclusion under the same folder, deeper
      "/System/Library/Caches/com.apple.coresymbolicationd/keep",
      "/Library/Logs/Vendor/keep.log",
      "/private/var/db/diagnostics/keep",
      "/private/var/log/asl/keep.asl",
      "/Users/u/.Trash/folder/keep",
      "/Users/u/Library/Caches/com.example.Editor/keep/x",
      "/Users/u/Library/Caches/com.gone.Tool/keep",
  };
  // Without --trash, the test expects cleaning to remove items outright rather than move them.
  std::vector<std::string> args = command({"--clean", "--yes", "--json"});
  for (const auto& path : kept) {
    // substr(1) drops the leading slash, because writeFile takes paths relative to the volume.
    vol.writeFile(path.substr(1), "keep");
    args.insert(args.end(), {"--exclude", path});
  }
  auto clean = runTidewell(args);
  EXPECT_EQ(clean.exitCode, 0) << clean.err << clean.out;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(vol.path() + path)) << path;
  // The siblings of every kept path are still expected to be removed.
  for (const char* gone : {"/Library/Caches/Shared/spare", "/Library/Caches/Shared/deeper/y",
                           "/System/Library/Caches/com.apple.coresymbolicationd/x", "/Library/Logs/Vendor/run.log",
                           "/private/var/db/diagnostics/store", "/private/var/log/asl/2023.asl",
                           "/Users/u/.Trash/folder/inner", "/Users/u/Library/Caches/com.example.Editor/Cache.db",
                           "/Users/u/Library/Caches/com.gone.Tool/blob"}) {
    EXPECT_FALSE(fs::exists(vol.path() + gone)) << gone;
  }
  // What was excluded before stays as well.
  EXPECT_TRUE(fs::exists(vol / "Library/Caches/Shared/keep/x"));
  EXPECT_TRUE(fs::exists(vol / "Users/u/.Trash/private/x"));
}
