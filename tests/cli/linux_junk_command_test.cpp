// `tidewell junk` over Linux systems laid out in temporary folders (the generator's
// sample tree, and a smaller one of the test's own): what each category reports, and
// --clean removing exactly the reported items and nothing in use or of the system's
// own state (debconf's database, services' private caches, the journal's folder,
// apt's lock and partial/, live logs, browser profiles); root's items apart for an
// ordinary user; large files in dot-folders.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "cli/support/json_output.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_dir.h"

using tw::test::runTidewell;
using tw::test::TempDir;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// kMachine is what SetUp writes to etc/machine-id, and kJournal joins it to /var/log/journal, so
// the journal files sit in the folder named by that id.
const std::string kMachine(32, 'a');
// kJournal keeps its leading slash so it can be compared with paths from relative() and kept;
// substr(1) drops that slash when writing the same folder inside the tree.
const std::string kJournal = "/var/log/journal/" + kMachine;

// Each test gets a fresh TempDir holding a small Debian-like tree with one home, home/u. kept
// collects every path that no run may remove, written from the root with a leading slash, which is
// the form relative() returns and exists() accepts.
class LinuxJunkCommand : public ::testing::Test {
 protected:
  // The home is set before anything else because command() passes it as --home; os-release,
  // machine-id and an empty dpkg status give the tree a distribution, a machine id and a package
  // database to read.
  void SetUp() override {
    home = tree / "home/u";
    tree.writeFile("etc/os-release", "ID=debian\n");
    tree.writeFile("etc/machine-id", kMachine + "\n");
    tree.writeFile("var/lib/dpkg/status", "");
    // What must stay: databases and services' state beside the caches, apt's lock and
    // download under way, live logs, the journal's folder and active file.
    for (const char* path : {"var/cache/debconf/config.dat", "var/cache/debconf/passwords.dat",
                             "var/cache/private/svc/state", "var/cache/man/index.db", "var/cache/fontconfig/x",
                             "var/cache/apt/archives/partial/next.deb", "var/log/syslog", "var/log/apt/history.log",
                             "home/u/.cache/fontconfig/x", "home/u/Pictures/holiday.png",
                             "home/u/.mozilla/firefox/p.default/places.sqlite",
                             "home/u/.mozilla/firefox/p.default/cookies.sqlite",
                             "home/u/.config/google-chrome/Default/Preferences",
                             "home/u/.config/google-chrome/Default/History", "home/u/Documents/report.odt"}) {
      // The leading slash is added here because the loop's paths are tree-relative, while kept is
      // compared with relative() output such as "/var/log/syslog".
      kept.insert("/" + std::string(path));
      tree.writeFile(path, 5);
    }
    // The apt lock is written with 0 instead of the loop's 5 and is then recorded as kept on its
    // own line.
    tree.writeFile("var/cache/apt/archives/lock", 0);
    kept.insert("/var/cache/apt/archives/lock");
    // The active journal file sits inside the machine's journal folder; the archived file written
    // below beside it is not kept.
    tree.writeFile(kJournal.substr(1) + "/system.journal", 5);
    kept.insert(kJournal + "/system.journal");
    // This thumbnail's Thumb::URI names holiday.png, which the loop above created, so it describes
    // a picture that still exists and must stay.
    thumbnail("normal/live.png", "file:///home/u/Pictures/holiday.png");
    kept.insert("/home/u/.cache/thumbnails/normal/live.png");
    // What can go.
    tree.writeFile("var/cache/apt/archives/vim_9.0_amd64.deb", 5);
    tree.writeFile("var/cache/apt/pkgcache.bin", 5);
    tree.writeFile("var/log/syslog.1", 5);
    tree.writeFile("var/log/apt/history.log.1.gz", 5);
    tree.writeFile("var/crash/_usr_bin_app.1000.crash", 5);
    // An archived journal file beside system.journal, filled with 200 NUL bytes; unlike the active
    // file it is not in kept.
    tree.writeFile(kJournal.substr(1) + "/system@" + std::string(32, 'b') + "-0000000000000001-0000000000000001.journal",
                   std::string(200, '\0'));
    // This thumbnail points at deleted.png, which is never written, so nothing in the tree backs
    // it; the nobody test expects it gone after --clean.
    thumbnail("large/gone.png", "file:///home/u/Pictures/deleted.png");
    tree.writeFile("home/u/.cache/vlc/art/x", 5);
    tree.writeFile("home/u/.cache/pip/http/x", 5);
    tree.writeFile("home/u/.cache/mozilla/firefox/p.default/cache2/x", 5);
    tree.writeFile("home/u/.cache/google-chrome/Default/Cache/x", 5);
    tree.writeFile("home/u/.config/google-chrome/Default/GPUCache/x", 5);
    tree.writeFile("home/u/.local/share/Trash/files/old.txt", 5);
  }

  void thumbnail(const std::string& name, const std::string& uri) {
    // be32 keeps only the low 32 bits of v, highest byte first, as PNG chunk lengths are stored.
    auto be32 = [](std::size_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    const std::string text = std::string("Thumb::URI") + '\0' + uri;
    tree.writeFile("home/u/.cache/thumbnails/" + name, std::string("\x89PNG\r\n\x1a\n", 8) + be32(text.size()) +
                                                           "tEXt" + text + std::string(4, '\0') + be32(0) + "IEND" +
                                                           std::string(4, '\0'));
  }

  // Every fixture run starts as junk --root <tree> --home <home>, and the caller's flags are
  // appended after that, so tests pass only what differs.
  std::vector<std::string> command(std::vector<std::string> more) const {
    std::vector<std::string> args{"junk", "--root", tree.path(), "--home", home};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // rfind(prefix, 0) == 0 is a prefix test: "<tree>/var/log/syslog.1" becomes "/var/log/syslog.1",
  // and a path that does not start with the tree comes back unchanged.
  std::string relative(const std::string& path) const {
    return path.rfind(tree.path(), 0) == 0 ? path.substr(tree.path().size()) : path;
  }
  // lstat rather than stat, so a symlink counts as present even when its target is gone, and the
  // link itself is tested, not what it points to.
  bool exists(const std::string& relativePath) const {
    struct stat st {};
    return ::lstat((tree.path() + relativePath).c_str(), &st) == 0;
  }

  // tree is the fake system root; home is its home/u as a full path; kept is described above.
  TempDir tree;
  std::string home;
  std::set<std::string> kept;
};

}  // namespace

// The generator's Linux tree against its printed truth: every category reports
// exactly its items, and --clean removes exactly those (all categories but the
// developers' caches; the journal's command does not run under --root) and nothing
// the truth keeps.
TEST(LinuxJunkTruth, TheSampleTreeReportsAndCleansExactlyItsTruth) {
  TempDir dir;
  const std::string tree = dir / "linux";
  // Builds the generator's Linux tree in dir/linux; its stderr is discarded, and a non-zero exit
  // stops the test before any scan.
  ASSERT_EQ(std::system(("python3 '" TW_SAMPLE_LINUX_SCRIPT "' '" + tree + "' 2>/dev/null").c_str()), 0);
  // The same script with --contents prints the JSON truth for that tree: its home, the junk per
  // category, the items handled by a command, and the paths that must stay.
  FILE* pipe = ::popen("python3 '" TW_SAMPLE_LINUX_SCRIPT "' --contents", "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // A non-zero status from pclose means the script failed, so the truth text cannot be trusted.
  ASSERT_EQ(::pclose(pipe), 0);
  const Json truth = Json::parse(text);
  // truth's home begins with a slash, so it is appended to the tree path with no separator added.
  const std::string home = tree + truth["home"].get<std::string>();
  // Unlike the fixture's relative(), this drops the slash after the tree as well, giving paths
  // like "var/log/a" in the form the truth lists; exists() adds the slash back.
  auto relative = [&](const std::string& path) { return path.substr(tree.size() + 1); };
  auto exists = [&](const std::string& path) {
    struct stat st {};
    return ::lstat((tree + "/" + path).c_str(), &st) == 0;
  };

  auto run = runTidewell({"junk", "--root", tree, "--home", home, "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json found = Json::parse(run.out);
  std::vector<std::string> categories;
  // ordered_json keeps the output's key order, so the comparison below checks both which
  // categories appear and the order in which they are printed.
  for (const auto& [category, list] : found.items()) categories.push_back(category);
  EXPECT_EQ(categories, (std::vector<std::string>{"appJunk", "identifierJunk", "internetCaches", "thumbnails",
                                                  "packageCaches", "developerCaches", "systemLogs", "crashReports",
                                                  "trash"}));
  std::set<std::string> all;
  // A truth category given as an object is grouped, mapping an id to its paths and compared with
  // each group's files; one given as a list is compared with the items' own paths. Every matched
  // path also goes into all.
  for (const auto& [category, expected] : truth["junk"].items()) {
    if (expected.is_object()) {
      std::map<std::string, std::set<std::string>> want, got;
      for (const auto& [id, paths] : expected.items()) want[id] = paths.get<std::set<std::string>>();
      for (const auto& group : found[category]) {
        for (const auto& file : group["files"]) got[group["id"].get<std::string>()].insert(relative(file["path"]));
      }
      EXPECT_EQ(got, want) << category;
      for (const auto& [id, paths] : got) all.insert(paths.begin(), paths.end());
    } else {
      std::set<std::string> got;
      for (const auto& item : found[category]) got.insert(relative(item["path"]));
      EXPECT_EQ(got, expected.get<std::set<std::string>>()) << category;
      all.insert(got.begin(), got.end());
    }
  }
  // truth["commands"] maps a path to the exact command the tool must offer for it. Any category
  // may carry the item, and seen is overwritten at each match, so the last item with that path
  // decides.
  for (const auto& [path, command] : truth["commands"].items()) {
    bool seen = false;
    for (const auto& [category, list] : found.items()) {
      for (const auto& item : list) {
        if (item.contains("path") && relative(item["path"]) == path) seen = item["command"] == command;
      }
    }
    EXPECT_TRUE(seen) << path;
  }

  // The second run cleans the same tree; its JSON holds a removal object whose items were removed
  // and whose left entries were not.
  auto clean = runTidewell({"junk", "--root", tree, "--home", home, "--json", "--clean", "--yes"});
  ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
  const Json removal = Json::parse(clean.out)["removal"];
  std::set<std::string> removed, left;
  for (const auto& item : removal["items"]) {
    EXPECT_EQ(item["status"], "ok") << item.dump();
    removed.insert(relative(item["path"]));
  }
  // left must be exactly the command-handled paths, since those go by running a command and are
  // never deleted by path.
  for (const auto& item : removal["left"]) left.insert(relative(item["path"]));
  // developerCaches is read as a flat set here; those caches are reported but --clean leaves them.
  std::set<std::string> developer = truth["junk"]["developerCaches"].get<std::set<std::string>>();
  std::set<std::string> byCommand;
  for (const auto& [path, command] : truth["commands"].items()) byCommand.insert(path);
  EXPECT_EQ(left, byCommand);
  // Each reported path goes unless it is a developer cache or command-handled; it must appear in
  // removed exactly when it goes and exist on disk exactly when it stays.
  for (const auto& path : all) {
    const bool goes = !developer.count(path) && !byCommand.count(path);
    EXPECT_EQ(removed.count(path) > 0, goes) << path;
    EXPECT_EQ(exists(path), !goes) << path;
  }
  for (const auto& path : truth["kept"]) EXPECT_TRUE(exists(path.get<std::string>())) << path;
  // Emptying the Trash takes each item's record with it.
  for (const auto& item : truth["junk"]["trash"]) {
    const std::string path = item.get<std::string>();
    // For "home/x/.local/share/Trash/files/a.txt", name is "a.txt" and trash is
    // "home/x/.local/share/Trash", so the record checked is Trash/info/a.txt.trashinfo.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string trash = path.substr(0, path.rfind("/files/"));
    EXPECT_FALSE(exists(trash + "/info/" + name + ".trashinfo")) << name;
  }
}

TEST_F(LinuxJunkCommand, WhatOnlyRootMayRemoveIsApartForAnOrdinaryUser) {
  // The test only runs where the tool can be started as another user; elsewhere it is skipped, not
  // failed.
  if (!tw::test::canDropToNobody()) GTEST_SKIP() << "needs root to run the tool as another user";
  // The system's folders stay root's; the home becomes the ordinary user's.
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    // lchown changes each entry, links included, without following them, so no target outside the
    // home changes owner.
    ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0);
  }
  // The recursive iterator lists only what lies below the home, so the home folder itself is
  // changed here.
  ASSERT_EQ(::lchown(home.c_str(), 65534, 65534), 0);
  tw::test::openPathToEveryone(home);
  tw::test::ToolRunOptions nobody;
  nobody.asNobody = true;

  auto run = runTidewell(command({"--json"}), nobody);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json found = Json::parse(run.out);
  // value() turns a missing needsHelper into false, so every item in these system categories must
  // carry needsHelper set to true.
  for (const char* category : {"packageCaches", "systemLogs", "crashReports"}) {
    for (const auto& item : found[category]) EXPECT_EQ(item.value("needsHelper", false), true) << item.dump();
  }
  // Thumbnails lie in the home the user now owns, so their items must not carry the key at all.
  for (const auto& item : found["thumbnails"]) EXPECT_FALSE(item.contains("needsHelper")) << item.dump();

  // Without --json the table must show both the per-item "needs root" and the "Needs root: " line.
  auto table = runTidewell(command({}), nobody);
  EXPECT_NE(table.out.find("needs root"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Needs root: "), std::string::npos) << table.out;

  // Cleaning as the other user removes the home's junk and leaves the system's files and folders
  // in place, reporting them under left.
  auto clean = runTidewell(command({"--clean", "--yes", "--json"}), nobody);
  ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
  EXPECT_TRUE(exists("/var/cache/apt/archives/vim_9.0_amd64.deb"));
  EXPECT_TRUE(exists("/var/log/syslog.1"));
  EXPECT_FALSE(exists("/home/u/.cache/vlc"));
  EXPECT_FALSE(exists("/home/u/.cache/thumbnails/large/gone.png"));
  const Json cleaned = Json::parse(clean.out);
  std::set<std::string> left;
  for (const auto& item : cleaned["removal"]["left"]) left.insert(relative(item["path"]));
  EXPECT_TRUE(left.count("/var/cache/apt/archives/vim_9.0_amd64.deb"));
  // The journal folder appears in left as one entry rather than file by file.
  EXPECT_TRUE(left.count(kJournal));
  for (const auto& path : kept) EXPECT_TRUE(exists(path)) << path;
}

// `large` on a Linux system searches the home's dot-folders and marks what lies in a
// cache or the Trash, which junk already offers; --no-hidden leaves dot-folders out.
TEST_F(LinuxJunkCommand, LargeFilesInDotFoldersWithCachesAndTrashMarked) {
  // The sizes fall from the first file to the last, and the expected list below follows that
  // order.
  tree.writeFile("home/u/.rustup/toolchains/stable/lib/libLLVM.so", 9000);
  tree.writeFile("home/u/.cache/vlc/art/big.jpg", 8000);
  tree.writeFile("home/u/.var/app/org.gimp.GIMP/cache/gegl/swap", 7500);
  tree.writeFile("home/u/.cargo/registry/cache/big.crate", 7200);
  tree.writeFile("home/u/.local/share/Trash/files/old.iso", 7000);
  tree.writeFile("home/u/Videos/film.mkv", 6000);
  auto run = runTidewell({"large", "--root", tree.path(), "--home", home, "--min", "5K", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::pair<std::string, std::string>> listed;
  // value("in", "") turns a missing mark into "", so unmarked files compare equal to the empty
  // strings expected.
  for (const auto& item : Json::parse(run.out)) listed.emplace_back(relative(item["path"]), item.value("in", ""));
  // The rustup library lies in a dot-folder but in no cache, so it has no mark; the three files
  // under a cache folder are marked cache and the Trash file trash.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"/home/u/.rustup/toolchains/stable/lib/libLLVM.so", ""},
                        {"/home/u/.cache/vlc/art/big.jpg", "cache"},
                        {"/home/u/.var/app/org.gimp.GIMP/cache/gegl/swap", "cache"},
                        {"/home/u/.cargo/registry/cache/big.crate", "cache"},
                        {"/home/u/.local/share/Trash/files/old.iso", "trash"},
                        {"/home/u/Videos/film.mkv", ""}}));
  auto table = runTidewell({"large", "--root", tree.path(), "--home", home, "--min", "5K"});
  EXPECT_NE(table.out.find("trash"), std::string::npos) << table.out;

  // --no-hidden drops every dot-folder file and the exclusion drops Videos, so this run must list
  // nothing.
  auto visible = runTidewell({"large", "--root", tree.path(), "--home", home, "--min", "5K", "--no-hidden", "--json",
                              "--exclude", "/home/u/Videos"});
  ASSERT_EQ(visible.exitCode, 0) << visible.err;
  EXPECT_TRUE(Json::parse(visible.out).empty()) << visible.out;
}

// What another user can plant in the world-writable crash folder, or a service in its
// log folder, is never offered nor followed: links, FIFOs and sockets named like
// reports or rotated logs stay, a planted folder goes as itself with the link inside
// removed as a link, a name that is not UTF-8 goes by its bytes. --clean removes exactly
// what the scan reported. An exclusion holds whether it is written inside the root or,
// as --json prints paths, as the full path, with a trailing slash or not.
TEST_F(LinuxJunkCommand, PlantedLinksAndSpecialFilesStayAndEveryFormOfExclusionHolds) {
  // outside is a folder beyond the tree that the planted links point into; the last check confirms
  // its file survived the cleaning.
  TempDir outside;
  outside.writeFile("precious/file", 7);
  const std::string precious = outside / "precious";
  // A link named like a crash report, pointing at a file outside the tree.
  fs::create_symlink(precious + "/file", tree / "var/crash/link.crash");
  // A link named like a rotated log, pointing at a folder outside the tree.
  fs::create_symlink(precious, tree / "var/log/svc.log.1");
  tree.writeFile("var/crash/planted/report", 5);
  // The planted folder holds a real file and a link to the outside folder; the folder is reported
  // as one item, and removing it must delete the link, not the folder it points to.
  fs::create_symlink(precious, tree / "var/crash/planted/out");
  for (const char* fifo : {"var/crash/fifo.crash", "var/log/kern.log.1"}) {
    ASSERT_EQ(::mkfifo((tree / fifo).c_str(), 0644), 0) << fifo;
  }
  const std::string socketPath = tree / "var/crash/socket.crash";
  // bind creates the socket's file at socketPath, and closing the descriptor leaves that file in
  // place.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has a fixed size, so the path must fit with its NUL before strcpy copies it.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  // Named like a rotated log but ending in .tmp after the number; it is in stays.
  tree.writeFile("var/log/auth.log.1.tmp", 5);
  // The \xff byte makes this name invalid UTF-8; it must still be reported and then removed by its
  // exact bytes.
  tree.writeFile("var/crash/bad\xff.crash", 5);
  tree.writeFile("var/crash/keep.crash", 5);
  tree.writeFile("home/u/.cache/vlc/art/keep", 5);
  const std::set<std::string> stays{"/var/crash/link.crash", "/var/log/svc.log.1",    "/var/crash/fifo.crash",
                                    "/var/log/kern.log.1",   "/var/crash/socket.crash", "/var/log/auth.log.1.tmp",
                                    "/var/crash/keep.crash", "/home/u/.cache/vlc/art/keep"};
  // One exclusion is the full path as --json prints it, the other has a trailing slash although
  // keep is a file.
  const std::vector<std::string> exclusions{"--exclude", tree / "var/crash/keep.crash", "--exclude",
                                            tree / "home/u/.cache/vlc/art/keep/"};

  // Each item's exact path (its bytes when it is not UTF-8), below the tree.
  auto pathOf = [&](const Json& item) { return relative(tw::cli::pathFromJSON(item).value_or("")); };
  // Gathers every path a run offers for removal: each file of a grouped item, or the item itself;
  // items carrying a command are skipped because they are handled by running a command, not
  // removed by path.
  auto paths = [&](const Json& json) {
    std::set<std::string> found;
    for (const auto& [category, list] : json.items()) {
      for (const auto& item : list) {
        if (item.contains("files")) {
          for (const auto& file : item["files"]) found.insert(pathOf(file));
        } else if (!item.contains("command")) {
          found.insert(pathOf(item));
        }
      }
    }
    return found;
  };
  // --only limits the scan to these three categories.
  std::vector<std::string> args{"--only", "crashReports,systemLogs,identifierJunk", "--json"};
  args.insert(args.end(), exclusions.begin(), exclusions.end());
  auto run = runTidewell(command(args));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::set<std::string> reported = paths(Json::parse(run.out));
  for (const auto& path : stays) EXPECT_FALSE(reported.count(path)) << path;
  EXPECT_TRUE(reported.count("/var/crash/planted")) << run.out;
  EXPECT_TRUE(reported.count("/var/crash/bad\xff.crash")) << run.out;
  // Either form is accepted, with or without a trailing slash.
  EXPECT_TRUE(reported.count("/home/u/.cache/vlc/art/x") || reported.count("/home/u/.cache/vlc/art/x/")) << run.out;

  // The clean run takes the same scan arguments plus --clean, so its removal can be compared one
  // to one with the set reported above.
  args.insert(args.end(), {"--clean", "--yes"});
  auto clean = runTidewell(command(args));
  ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
  const Json cleaned = Json::parse(clean.out);
  std::set<std::string> removed;
  for (const auto& item : cleaned["removal"]["items"]) {
    EXPECT_EQ(item["status"], "ok") << item.dump();
    removed.insert(pathOf(item));
  }
  // Cleaning must remove no more and no fewer paths than the scan reported.
  EXPECT_EQ(removed, reported);
  for (const auto& path : reported) EXPECT_FALSE(exists(path)) << path;
  for (const auto& path : stays) EXPECT_TRUE(exists(path)) << path;
  // The target outside the tree must still exist, so no planted link was followed.
  EXPECT_TRUE(fs::is_regular_file(precious + "/file"));
}
