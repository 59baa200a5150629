// The command line as people and scripts meet it: the built tool run as a subprocess.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "cli/support/json_output.h"
#include "core/helper/helper_socket.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_dir.h"

using tw::test::runTidewell;
using tw::test::TempDir;
using tw::test::ToolRun;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A tree of folders whose full path is longer than the system allows (PATH_MAX),
// built and removed one level at a time.
class DeepTree {
 public:
  // Builds the tree one level at a time through `openat` and `mkdirat`, relative to the previous
  // level's descriptor, so each call sees only a 200-byte name and never the whole path, which the
  // kernel would refuse. If any level fails to open, the loop stops quietly and leaves a shallower
  // tree; `mkdirat` errors are ignored, so an existing level is simply reused.
  explicit DeepTree(const std::string& base) : _base(base) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < kLevels && fd >= 0; ++level) {
      ::mkdirat(fd, kName.c_str(), 0755);
      // The next level is opened before the current descriptor is closed, so there is always a
      // handle to continue from.
      int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
  // Removes the deepest folder first, because `AT_REMOVEDIR` only removes an empty folder. For
  // each depth it opens afresh from `_base`, descends depth − 1 levels and removes the child
  // there. For example, depth 24 descends 23 levels and removes the 24th, then depth 23 descends
  // 22.
  ~DeepTree() {
    for (int depth = kLevels; depth > 0; --depth) {
      int fd = ::open(_base.c_str(), O_RDONLY | O_DIRECTORY);
      for (int level = 0; level < depth - 1 && fd >= 0; ++level) {
        int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
      }
      if (fd >= 0) {
        ::unlinkat(fd, kName.c_str(), AT_REMOVEDIR);
        ::close(fd);
      }
    }
  }

 private:
  // Each name is 200 bytes, within the usual 255-byte limit for a single component. Each step is
  // therefore allowed even though the whole path is not.
  static constexpr int kLevels = 24;  // 24 × 201 bytes: beyond 4096
  inline static const std::string kName = std::string(200, 'd');
  std::string _base;
};

// Every object in `value` that has a "path" is an item: its size a number and its type
// a text, the exact name readable from path (and path_bytes when present).
void expectItemShape(const nlohmann::json& value, int& items) {
  // Recurses into every array element and every object member, including the members of an item
  // itself. An item nested inside another, such as an entry of an "unreadable" list, is counted
  // and checked as well.
  if (value.is_array()) {
    for (const auto& element : value) expectItemShape(element, items);
  } else if (value.is_object()) {
    if (value.contains("path")) {
      ++items;
      EXPECT_TRUE(value["path"].is_string()) << value.dump();
      EXPECT_TRUE(value.contains("size") && value["size"].is_number_integer()) << value.dump();
      EXPECT_TRUE(value.contains("type") && value["type"].is_string()) << value.dump();
    }
    for (const auto& [key, element] : value.items()) expectItemShape(element, items);
  }
}

}  // namespace

// 1. An unreadable subfolder as an ordinary user: the readable total, the folder
// named, and a failure.
TEST(CommandLine, SizeShowsTheReadableTotalNamesWhatItCouldNotReadAndFails) {
  // As root, the 0700 mode below would not stop reading, since root passes permission checks. The
  // unreadable folder only exists for another user.
  if (!tw::test::canDropToNobody()) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir tmp;
  tmp.writeFile("tree/open.bin", 200000);
  tmp.writeFile("tree/locked/secret.bin", 300000);
  ASSERT_EQ(::chmod((tmp / "tree/locked").c_str(), 0700), 0);
  tw::test::openPathToEveryone(tmp / "tree");

  ToolRun run = runTidewell({"size", tmp / "tree"}, {.asNobody = true});
  // Status 1 with a printed total: the tool measured what it could, and marks the total as
  // incomplete rather than showing zero.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(contains(run.out, "(incomplete)")) << run.out;
  EXPECT_FALSE(contains(run.out, "Zero KB")) << run.out;
  EXPECT_TRUE(contains(run.err, tmp / "tree/locked")) << run.err;

  ToolRun json = runTidewell({"size", "--json", tmp / "tree"}, {.asNobody = true});
  EXPECT_EQ(json.exitCode, 1);
  auto items = nlohmann::json::parse(json.out);
  // One item per path given. The size must cover at least the readable 200000 bytes and stay under
  // the 500000 of both files together, which shows the locked 300000 were left out.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_GE(items[0]["size"].get<std::int64_t>(), 200000);
  EXPECT_LT(items[0]["size"].get<std::int64_t>(), 500000);
  EXPECT_EQ(items[0]["complete"], false);
  EXPECT_EQ(items[0]["unreadable"][0]["path"], tmp / "tree/locked");
}

// 2. Folders the scans could not read are counted, listed with --verbose, and fail.
TEST(CommandLine, DupesAndLargeReportWhatTheySkipped) {
  TempDir tmp;
  tmp.writeFile("home/a.bin", 5000, 'a');
  tmp.writeFile("home/b.bin", 5000, 'a');
  // `deep` is declared after `tmp`, so it is destroyed first and empties its 24 levels before
  // `tmp` removes the rest.
  DeepTree deep(tmp.makeDir("home/deep"));

  ToolRun dupes = runTidewell({"dupes", "--only-duplicates", tmp / "home"});
  EXPECT_EQ(dupes.exitCode, 1) << dupes.err;
  // a.bin and b.bin hold the same 5000 bytes, so they make the one group. The deep tree adds a
  // folder the scan cannot read, hence status 1.
  EXPECT_TRUE(contains(dupes.out, "1 duplicate group")) << dupes.out;
  EXPECT_TRUE(contains(dupes.err, "could not be read")) << dupes.err;
  ToolRun verbose = runTidewell({"dupes", "--only-duplicates", "--verbose", tmp / "home"});
  // "File name too long" is the system's text for `ENAMETOOLONG`. It appears only with
  // `--verbose`, while the plain run gives just the count.
  EXPECT_TRUE(contains(verbose.err, "File name too long")) << verbose.err;

  ToolRun large = runTidewell({"large", "--home", tmp / "home", "--min", "1K"});
  EXPECT_EQ(large.exitCode, 1) << large.err;
  EXPECT_TRUE(contains(large.err, "could not be read")) << large.err;

  // Returns rather than skipping, so the checks above still count when the tool cannot run as
  // another user.
  if (!tw::test::canDropToNobody()) return;
  TempDir locked;
  locked.writeFile("tree/a.bin", 5000, 'a');
  locked.writeFile("tree/b.bin", 5000, 'a');
  locked.writeFile("tree/private/c.bin", 5000, 'a');
  ASSERT_EQ(::chmod((locked / "tree/private").c_str(), 0700), 0);
  tw::test::openPathToEveryone(locked / "tree");
  ToolRun asUser = runTidewell({"dupes", "--only-duplicates", "-v", locked / "tree"}, {.asNobody = true});
  EXPECT_EQ(asUser.exitCode, 1);
  EXPECT_TRUE(contains(asUser.err, locked / "tree/private")) << asUser.err;
  // Only "private" is locked, so the count is exactly one and the wording is singular.
  EXPECT_TRUE(contains(asUser.err, "1 folder could not be read")) << asUser.err;
}

// 3. Output that cannot be written is a message and a failure, for every command.
TEST(CommandLine, AFullDiskOnStandardOutputIsAFailure) {
  TempDir tmp;
  tmp.writeFile("d/a.bin", 10, 'a');
  tmp.writeFile("d/b.bin", 10, 'a');
  // Covers table, JSON, `-0`-free listings and help output alike. Every entry has at least two
  // arguments, so printing `args[1]` below is always valid.
  const std::vector<std::vector<std::string>> commands{
      {"size", tmp / "d"},
      {"dupes", "--only-duplicates", tmp / "d"},
      {"dupes", "--json", "--only-duplicates", tmp / "d"},
      {"large", "--home", tmp / "d", "--min", "1"},
      {"apps", "--root", tmp / "d"},
      {"apps", "--json", "--root", tmp / "d"},
      {"rules", "lint", "--json", tmp / "d/a.bin"},
      {"size", "--help"},
  };
  for (const auto& args : commands) {
    ToolRun run = runTidewell(args, {.stdoutToFull = true});
    EXPECT_EQ(run.exitCode, 1) << args[0] << " " << args[1];
    EXPECT_TRUE(contains(run.err, "cannot write the output")) << run.err;
  }
}

// 4. A folder given to rules lint is a clear error.
TEST(CommandLine, RulesLintOnAFolderSaysSo) {
  TempDir tmp;
  ToolRun run = runTidewell({"rules", "lint", tmp.path()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.err, "is a folder")) << run.err;
}

// 5. One size parser behind every size option.
TEST(CommandLine, EverySizeOptionTakesTheSameSizes) {
  TempDir tmp;
  tmp.makeDir("home");
  EXPECT_EQ(runTidewell({"large", "--home", tmp / "home", "--min", "1MiB"}).exitCode, 0);
  EXPECT_EQ(runTidewell({"dupes", "--only-duplicates", "--min", "1MiB", tmp / "home"}).exitCode, 0);
  // Refused forms: an exponent (1e19 is also past the signed 64-bit range), a hexadecimal float, a
  // leading space and a negative number. `std::strtod` would accept the first three, so the size
  // parser must reject them itself. Status 2 is the usage-error status used throughout this file.
  for (const char* bad : {"1e19", "0x1p10", " 5K", "-1"}) {
    ToolRun dupes = runTidewell({"dupes", "--min", bad, tmp / "home"});
    EXPECT_EQ(dupes.exitCode, 2) << bad;
    EXPECT_TRUE(contains(dupes.err, "not a size")) << dupes.err;
    EXPECT_EQ(runTidewell({"large", "--home", tmp / "home", "--min", bad}).exitCode, 2) << bad;
  }
}

// 6. One measure for files and folders; hard links once.
TEST(CommandLine, SizeUsesOneMeasureForFilesAndFolders) {
  TempDir tmp;
  std::string sparse = tmp.makeDir("box") + "/sparse.img";
  int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  // Sets a 5 GB length without writing, which gives a sparse file: a large length and next to no
  // allocated blocks. The length needs a 64-bit `off_t`.
  ASSERT_EQ(::ftruncate(fd, 5'000'000'000), 0);
  ::close(fd);
  // Prepends "size --json" and returns the sizes of the first two items in the order the paths
  // were given. The second call swaps the order, so its pair is folder first, then file.
  auto sizes = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"size", "--json"});
    auto items = nlohmann::json::parse(runTidewell(args).out);
    return std::make_pair(items[0]["size"].get<std::int64_t>(), items[1]["size"].get<std::int64_t>());
  };
  auto [file, folder] = sizes({sparse, tmp / "box"});
  EXPECT_LT(file, 1'000'000);  // allocated, for the file as for its folder
  EXPECT_LT(folder, 1'000'000);
  auto [folderLength, fileLength] = sizes({"--apparent-size", tmp / "box", sparse});
  // The folder's length also counts the folder entry itself, so it can exceed the file's 5 GB but
  // never fall below it.
  EXPECT_GE(folderLength, 5'000'000'000);  // lengths, for the folder as for the file
  EXPECT_EQ(fileLength, 5'000'000'000);
}

// 7. Repeatable options take one value each and never swallow the folder.
TEST(CommandLine, RepeatableOptionsTakeOneValuePerOccurrence) {
  TempDir tmp;
  tmp.writeFile("d/skip/a.bin", 10, 'a');
  tmp.writeFile("d/keep/a.bin", 10, 'a');
  tmp.writeFile("d/keep/b.bin", 10, 'a');
  // Each `--exclude-ext` takes exactly one word, so the final `tmp / "d"` stays the folder to
  // scan. Because "skip" is excluded, its a.bin is left out, and the group has two members instead
  // of three.
  ToolRun run = runTidewell({"dupes", "--only-duplicates", "--json", "--exclude", tmp / "d/skip", "--exclude-ext",
                             "txt", "--exclude-ext", "log", tmp / "d"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto out = nlohmann::json::parse(run.out);
  ASSERT_EQ(out["duplicates"].size(), 1u);
  EXPECT_EQ(out["duplicates"][0]["items"].size(), 2u);
}

// 8. Options of `apps` apply to `apps files` wherever they are given; others are refused.
TEST(CommandLine, SharedOptionsApplyToSubcommands) {
  TempDir tmp;
  // The same shared options are given before and after "files". An empty root has no apps, so both
  // runs print an empty JSON array.
  for (auto args : std::vector<std::vector<std::string>>{{"apps", "--root", tmp.path(), "--json", "files"},
                                                        {"apps", "files", "--root", tmp.path(), "--json"}}) {
    ToolRun run = runTidewell(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
  }
  // `--json` placed before "dns" is not an option shared by `maint`, so it is a usage error.
  EXPECT_EQ(runTidewell({"maint", "--json", "dns"}).exitCode, 2);
}

// 9. Odd names: escaped for people, exact for scripts.
TEST(CommandLine, NamesAreEscapedInTablesAndExactWithPrint0) {
  TempDir tmp;
  // The name holds a newline and a terminal escape sequence. Printed raw, either would break a
  // table line or change the terminal's colours.
  const std::string odd = tmp / "d/new\nline\x1b[31m.bin";
  tmp.writeFile("d/new\nline\x1b[31m.bin", 10, 'a');
  tmp.writeFile("d/plain.bin", 10, 'a');
  ToolRun table = runTidewell({"dupes", "--only-duplicates", tmp / "d"});
  // The table shows them as the escapes `\n` and `\x1b`, and no raw escape byte reaches the
  // output.
  EXPECT_TRUE(contains(table.out, "new\\nline\\x1b[31m.bin")) << table.out;
  EXPECT_FALSE(contains(table.out, "\x1b")) << table.out;

  ToolRun print0 = runTidewell({"dupes", "--only-duplicates", "-0", tmp / "d"});
  EXPECT_EQ(print0.exitCode, 0);
  // With `-0`, each member ends with one NUL and the group ends with an extra NUL, so the last
  // path is followed by two. Member order within the group is not fixed, so both orders are
  // accepted.
  std::string expected = odd + std::string(1, '\0') + (tmp / "d/plain.bin") + std::string(2, '\0');
  std::string swapped = (tmp / "d/plain.bin") + std::string(1, '\0') + odd + std::string(2, '\0');
  EXPECT_TRUE(print0.out == expected || print0.out == swapped) << print0.out;

  ToolRun large = runTidewell({"large", "--home", tmp / "d", "--min", "1", "--print0"});
  EXPECT_TRUE(contains(large.out, odd + std::string(1, '\0')));
}

// 10. One item shape in the JSON of every command; names that are not UTF-8 lossless.
TEST(CommandLine, EveryCommandsJSONHasOneItemShapeAndExactNames) {
  TempDir tmp;
  // Byte 0xE9 alone is not valid UTF-8, so this name cannot pass through a JSON string unchanged
  // and must come back from "path_bytes".
  const std::string latin1 = tmp / "d/caf\xe9.bin";
  tmp.writeFile("d/caf\xe9.bin", 10, 'a');
  tmp.writeFile("d/plain.bin", 10, 'a');
  // sub1 and sub2 are identical folders, so "dupes" reports a folder group besides the file group
  // of the two 10-byte files.
  tmp.writeFile("d/sub1/x.bin", 20, 'b');
  tmp.writeFile("d/sub2/x.bin", 20, 'b');
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"size", "--json", tmp / "d", latin1},
           {"large", "--json", "--home", tmp / "d", "--min", "1"},
           {"dupes", "--json", "--only-duplicates", tmp / "d"},
           {"usage", "--json", "--depth", "3", tmp / "d"},
           {"rm", "--dry-run", "--json", latin1, tmp / "d/plain.bin"},
           {"monitor", "--json"},
       }) {
    ToolRun run = runTidewell(args);
    ASSERT_EQ(run.exitCode, 0) << args[0] << run.err;
    auto value = nlohmann::json::parse(run.out);
    int items = 0;
    expectItemShape(value, items);
    EXPECT_GT(items, 0) << args[0];
    if (args[0] == "monitor") continue;  // volumes: no odd names to carry
    bool foundExact = false;
    // `std::function` lets the lambda call itself. The value is dumped and reparsed into
    // `tw::cli::Json`, the type `pathFromJSON` takes. `foundExact` becomes true once any
    // "path_bytes" decodes to the Latin-1 name byte for byte.
    std::function<void(const nlohmann::json&)> find = [&](const nlohmann::json& v) {
      if (v.is_object() && v.contains("path_bytes")) {
        foundExact = foundExact || tw::cli::pathFromJSON(tw::cli::Json::parse(v.dump())) == latin1;
      }
      if (v.is_structured()) {
        for (const auto& e : v) find(e);
      }
    };
    find(value);
    EXPECT_TRUE(foundExact) << args[0] << run.out;
    // Pretty-printed output puts a newline followed by two spaces before the first nested member.
    EXPECT_TRUE(contains(run.out, "\n  ")) << "indented by two spaces";
  }
  auto dupes = nlohmann::json::parse(runTidewell({"dupes", "--json", "--only-duplicates", tmp / "d"}).out);
  std::set<std::string> types;
  for (const auto& group : dupes["duplicates"]) types.insert(group["type"].get<std::string>());
  EXPECT_EQ(types, (std::set<std::string>{"file", "folder"}));
  // Disk space: one of the two files, and one folder with its x.bin (counted once).
  auto blocks = [&](const std::string& path) {
    // `st_blocks` counts 512-byte units, so this is the disk space a path takes rather than its
    // length.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
  };
  // Worked out: the file group frees one 10-byte file, and plain.bin stands for either because
  // both are the same size. The folder group frees sub2's own blocks plus its x.bin, each counted
  // once.
  EXPECT_EQ(dupes["reclaimable"].get<std::int64_t>(), blocks(tmp / "d/plain.bin") + blocks(tmp / "d/sub2") + blocks(tmp / "d/sub2/x.bin"));
}

// 12. Help: unknown commands, placeholders, examples, for every command.
TEST(CommandLine, HelpNamesItsPlaceholdersAndShowsExamples) {
  ToolRun unknown = runTidewell({"frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(contains(unknown.err, "unknown command: frobnicate")) << unknown.err;
  // Help must name what each value means instead of a generic type placeholder. A whole-word match
  // of any of these fails the check.
  const std::regex generic("\\b(TEXT|FLOAT|INT|UINT|NUMBER)\\b");
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"apps"}, {"apps", "files"}, {"dupes"}, {"helper"}, {"helper", "status"}, {"helper", "install"},
           {"helper", "uninstall"}, {"junk"}, {"large"}, {"leftovers"}, {"maint"}, {"maint", "dns"},
           {"maint", "reindex"}, {"monitor"}, {"rm"}, {"rules"}, {"rules", "lint"}, {"rules", "info"}, {"scan"},
           {"size"}, {"startup"}, {"startup", "enable"}, {"startup", "disable"}, {"uninstall"}, {"usage"}}) {
    auto args = command;
    args.push_back("--help");
    ToolRun help = runTidewell(args);
    EXPECT_EQ(help.exitCode, 0) << command[0];
    EXPECT_FALSE(std::regex_search(help.out, generic)) << help.out;
    EXPECT_TRUE(contains(help.out, "Example")) << help.out;
    EXPECT_TRUE(contains(help.out, "--binary")) << help.out;
  }
  EXPECT_TRUE(contains(runTidewell({"large", "--help"}).out, "with --root"));
  EXPECT_EQ(runTidewell({"size", "--no-such-option", "/"}).exitCode, 2);
}

// 12b. Every error names its command and says what is wrong in plain words.
TEST(CommandLine, ErrorsNameTheirCommandInPlainWords) {
  TempDir tmp;
  const std::string file = tmp.writeFile("f", 1);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each case pairs arguments with text the error must contain. 99999999999999999999 is beyond any
  // 64-bit integer, so its message is only checked up to "or more".
  const Case cases[] = {
      {{"--bogus"}, "tidewell: unknown option: --bogus"},
      {{"size", "--no-such-option", file}, "tidewell size: unknown option: --no-such-option"},
      {{"apps", "files", "--bogus"}, "tidewell apps files: unknown option: --bogus"},
      {{"usage", "--depth", "-1", file}, "a whole number of 0 or more, not -1"},
      {{"usage", "--top", "0", file}, "a whole number of 1 or more, not 0"},
      {{"usage", "--depth", "99999999999999999999", file}, "a whole number of 0 or more"},
      {{"monitor", "--watch", "abc"}, "a number of seconds, 0.1 or more, not abc"},
      {{"monitor", "--watch", "0.01"}, "a number of seconds, 0.1 or more, not 0.01"},
      {{"junk", "--only", "bogus"}, "tidewell junk: unknown category: bogus"},
      {{"rm", "-rf", file}, "--yes"},
  };
  for (const auto& c : cases) {
    ToolRun run = runTidewell(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args[0];
    EXPECT_TRUE(contains(run.err, c.says)) << run.err;
    // The error must repeat the text given rather than a reformatted number; formatting with `%f`
    // would produce six decimals such as 0.000000.
    EXPECT_FALSE(contains(run.err, "0.000000")) << run.err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      // `rfind(prefix, 0) == 0` tests for a prefix. An option given before any command is reported
      // as "tidewell: ". "apps files" matches its "tidewell apps" prefix too.
      const std::string command = c.args[0].front() == '-' ? "tidewell: " : "tidewell " + c.args[0];
      EXPECT_EQ(line.rfind(command, 0), 0u) << line;
    }
  }
}

// 12c. Output that cannot be written: a full disk says so; a closed pipe ends quietly,
// as coreutils do.
TEST(CommandLine, AFullDiskSaysWhyAndAClosedPipeEndsQuietly) {
  ToolRun version = runTidewell({"--version"}, {.stdoutToFull = true});
  EXPECT_EQ(version.exitCode, 1);
  // This is the system's text for `ENOSPC`, so the message states the cause rather than only that
  // writing failed.
  EXPECT_TRUE(contains(version.err, "No space left on device")) << version.err;

  TempDir tmp;
  tmp.writeFile("d/a", 10);
  // With `SIGPIPE` at its default, the signal ends the tool. When it is ignored, the write fails
  // with `EPIPE` instead, and the tool must still end with 128 + `SIGPIPE` and print nothing.
  for (bool ignored : {false, true}) {
    ToolRun run = runTidewell({"size", tmp / "d", tmp / "d/a"}, {.stdoutClosed = true, .ignoreSigpipe = ignored});
    EXPECT_EQ(run.exitCode, 128 + SIGPIPE) << run.err;
    EXPECT_EQ(run.err, "");
  }
}

// 13. An analytics log that cannot be written, and --root on size.
TEST(CommandLine, AnUnwritableAnalyticsLogIsAnErrorAndRootAppliesToPaths) {
  TempDir tmp;
  tmp.writeFile("volume/data/f.bin", 4096, 'x');
  // The log's parent folders do not exist, so the log cannot be opened and the command fails even
  // though measuring itself would succeed.
  ToolRun log = runTidewell({"--analytics-log", tmp / "missing/folder/events.log", "size", tmp.path()});
  EXPECT_EQ(log.exitCode, 1);
  EXPECT_TRUE(contains(log.err, "cannot write the analytics log")) << log.err;

  // "/data" is read inside the volume, so the item's path is the host path `tmp/volume/data`. A
  // root that does not exist makes the same request fail with 1.
  ToolRun rooted = runTidewell({"size", "--json", "--root", tmp / "volume", "/data"});
  ASSERT_EQ(rooted.exitCode, 0) << rooted.err;
  EXPECT_EQ(nlohmann::json::parse(rooted.out)[0]["path"], tmp / "volume/data");
  EXPECT_EQ(runTidewell({"size", "--root", tmp / "nowhere", "/data"}).exitCode, 1);
}

// 14. usage measures what it is given, a file too, and marks a total that leaves
// out what it could not read.
TEST(CommandLine, UsageMeasuresAFileAndMarksWhatItCouldNotRead) {
  TempDir tmp;
  const std::string file = tmp.writeFile("f.bin", 100000);
  ToolRun json = runTidewell({"usage", "--json", file});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto item = nlohmann::json::parse(json.out);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  // For a single file, usage gives its allocated bytes, which the table also prints in full as "N
  // bytes".
  EXPECT_EQ(item["size"].get<std::int64_t>(), st.st_blocks * 512);
  EXPECT_EQ(item["type"], "file");
  ToolRun table = runTidewell({"usage", file});
  EXPECT_TRUE(contains(table.out, std::to_string(st.st_blocks * 512) + " bytes")) << table.out;

  // Skipping here keeps the file checks above, which need no second user.
  if (!tw::test::canDropToNobody()) GTEST_SKIP() << "needs root to run the tool as another user";
  tmp.writeFile("tree/open.bin", 5000);
  tmp.writeFile("tree/locked/secret.bin", 5000);
  ASSERT_EQ(::chmod((tmp / "tree/locked").c_str(), 0700), 0);
  tw::test::openPathToEveryone(tmp / "tree");
  ToolRun asUser = runTidewell({"usage", tmp / "tree"}, {.asNobody = true});
  EXPECT_EQ(asUser.exitCode, 1);
  EXPECT_TRUE(contains(asUser.out, "(incomplete)")) << asUser.out;
  EXPECT_TRUE(contains(asUser.err, "tidewell usage: cannot read " + (tmp / "tree/locked"))) << asUser.err;
  auto tree = nlohmann::json::parse(runTidewell({"usage", "--json", tmp / "tree"}, {.asNobody = true}).out);
  EXPECT_EQ(tree["complete"], false);
  EXPECT_EQ(tree["unreadable"][0]["path"], tmp / "tree/locked");
}

// 15. The helper and the maintenance tasks say what is wrong and what to do.
TEST(CommandLine, HelperAndMaintenanceSayWhatIsWrong) {
  TempDir root;
  // An empty root holds no installed helper, so the command must say so and name the command that
  // installs it.
  ToolRun dns = runTidewell({"maint", "dns", "--root", root.path()});
  EXPECT_EQ(dns.exitCode, 1);
  EXPECT_TRUE(contains(dns.err, "tidewell maint dns: the privileged helper is not installed")) << dns.err;
  EXPECT_TRUE(contains(dns.err, "tidewell helper install")) << dns.err;

  // A helper that runs but serves only others: its socket listens, it answers nothing.
  const std::string socketPath = root.makeDir("run") + "/com.norvane.Tidewell.PrivilegedHelperTool.socket";
  // Something must listen at this socket path under the root so that "helper status" sees the
  // helper as running. Mode 0666 lets any user connect, since connecting needs write permission on
  // the socket.
  int listener = tw::helpersocket::listenAt(socketPath);
  ASSERT_GE(listener, 0);
  ::chmod(socketPath.c_str(), 0666);
  std::atomic<bool> serving{true};
  // Accepts each connection and closes it at once without a reply. The 50 ms poll timeout lets the
  // loop see `serving` cleared and end, where a blocking `accept` would keep `join` waiting.
  std::thread refuser([&] {
    while (serving) {
      pollfd poll{listener, POLLIN, 0};
      if (::poll(&poll, 1, 50) > 0) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) ::close(client);  // not one of its clients
      }
    }
  });
  ToolRun status = runTidewell({"helper", "status", "--json", "--root", root.path()});
  // The thread is stopped and joined before the listener is closed, so it never polls a closed
  // descriptor.
  serving = false;
  refuser.join();
  ::close(listener);
  ASSERT_EQ(status.exitCode, 0) << status.err;
  auto json = nlohmann::json::parse(status.out);
  EXPECT_EQ(json["running"], true);
  EXPECT_EQ(json["answering"], false);

  // Installing as an ordinary user needs pkexec: without it, say what to do.
  if (!tw::test::canDropToNobody() || ::access("/usr/bin/pkexec", X_OK) == 0) return;
  ToolRun install = runTidewell({"helper", "install", "--root", root.path()}, {.asNobody = true});
  EXPECT_EQ(install.exitCode, 1);
  EXPECT_TRUE(contains(install.err, "pkexec")) << install.err;
  EXPECT_FALSE(contains(install.err, "SMJBS")) << install.err;
}
