// The scan report: one way of showing paths, totals that count each item once, and a
// run over the sample volume checked against what its generator laid out.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "cli/support/path_display.h"
#include "cli/support/scan_report.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/temp_dir.h"

using tw::cli::PathDisplay;
using tw::cli::ReportCategory;
using tw::cli::ScanReport;

namespace {

TEST(PathDisplay, ShowsHomeAsTildeVolumePathsOnTheVolumeAndTheRestAsTheyAre) {
  struct Case {
    std::string root, home, path, shown, argument;
  };
  const Case cases[] = {
      // Under --root: the home folder inside the volume, then the volume.
      {"/v", "/v/Users/a", "/v/Users/a/Movies/x.mov", "~/Movies/x.mov", "/Users/a/Movies/x.mov"},
      {"/v", "/v/Users/a", "/v/Users/a", "~", "/Users/a"},
      {"/v", "/v/Users/a", "/v/Users/a/", "~", "/Users/a"},
      {"/v", "/v/Users/a", "/v/Library/Caches/c", "/Library/Caches/c", "/Library/Caches/c"},
      {"/v", "/v/Users/a", "/v", "/", "/"},
      {"/v/", "/v/Users/a/", "/v/Users/ab/file", "/Users/ab/file", "/Users/ab/file"},  // a name that only starts alike
      {"/v", "/v/Users/a", "/vx/file", "/vx/file", "/vx/file"},
      {"/v", "/v/Users/a", "/tmp/elsewhere", "/tmp/elsewhere", "/tmp/elsewhere"},
      // A home folder outside the volume still shows as ~.
      {"/v", "/home/a", "/home/a/x", "~/x", "/home/a/x"},
      // The live system.
      {"", "/home/a", "/home/a/Downloads/big.iso", "~/Downloads/big.iso", "/home/a/Downloads/big.iso"},
      {"/", "/home/a", "/usr/share/x", "/usr/share/x", "/usr/share/x"},
      {"", "/home/a", "/home/ab", "/home/ab", "/home/ab"},
      {"", "/home/a", "/home/a/caf\xC3\xA9 \xFF", "~/caf\xC3\xA9 \xFF", "/home/a/caf\xC3\xA9 \xFF"},
  };
  for (const auto& c : cases) {
    PathDisplay display(c.root, c.home);
    EXPECT_EQ(display.show(c.path), c.shown) << c.root << " " << c.home << " " << c.path;
    EXPECT_EQ(display.argument(c.path), c.argument) << c.root << " " << c.home << " " << c.path;
  }
}

TEST(ScanReport, CountsEachReclaimablePathOnceAndListsTheBiggestOnce) {
  ScanReport report(PathDisplay("/v", "/v/Users/a"));
  report.categories = {ReportCategory{"trash", "Trash", true, 0, 0, "", {}},
                       ReportCategory{"leftovers", "Leftovers", true, 0, 0, "", {}},
                       ReportCategory{"largeFiles", "Large files", false, 0, 0, "", {}}};
  report.items = {
      {"/v/Users/a/.Trash/old", 100, "trash"},
      {"/v/Users/a/.Trash/old/inner", 40, "leftovers"},  // inside a counted folder
      {"/v/Users/a/.Trash/older", 7, "trash"},           // beside it, only a like name
      {"/v/Users/a/.Trash/old", 100, "leftovers"},       // the same path twice
      {"/v/Users/a/big.iso", 5000, "largeFiles"},        // to review: not reclaimable
      {"/v/Users/a/big.iso", 5000, "trash"},
  };
  EXPECT_EQ(report.reclaimableBytes(), 100 + 7 + 5000);

  auto biggest = report.biggestItems(3);
  ASSERT_EQ(biggest.size(), 3u);
  EXPECT_EQ(biggest[0].path, "/v/Users/a/big.iso");
  EXPECT_EQ(biggest[0].category, "largeFiles");  // the first report names it
  EXPECT_EQ(biggest[1].path, "/v/Users/a/.Trash/old");
  EXPECT_EQ(biggest[2].path, "/v/Users/a/.Trash/old/inner");

  const std::string text = tw::cli::renderScanReportText(report);
  EXPECT_NE(text.find("~/big.iso"), std::string::npos);
  EXPECT_EQ(text.find("/v/Users"), std::string::npos) << text;
}

// Whether `text` is well-formed markup (the page is written so that an XML parser
// reads it as well as a browser does), and the parser's message when not.
std::string markupError(const std::string& text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  std::string error;
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return error;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string runCapture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The bytes of the files in `path` (or of the file), and the most the folder entries
// themselves can add to that: their lengths, or the blocks they take.
struct Content {
  std::int64_t files = 0;
  std::int64_t folders = 0;
};
Content contentOf(const std::filesystem::path& path, bool allocated = false) {
  namespace fs = std::filesystem;
  Content content;
  struct stat st {};
  auto bytes = [&] { return allocated ? static_cast<std::int64_t>(st.st_blocks) * 512 : st.st_size; };
  if (::lstat(path.c_str(), &st) != 0) return content;
  if (!S_ISDIR(st.st_mode)) return {bytes(), 0};
  content.folders += bytes();
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    (S_ISDIR(st.st_mode) ? content.folders : content.files) += bytes();
  }
  return content;
}

class SampleVolumeScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string script = TW_SAMPLE_VOLUME_SCRIPT;
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + std::string(TW_SAMPLE_VOLUME_PATH) + "' 1 2>/dev/null").c_str()), 0);
    known = nlohmann::json::parse(runCapture("python3 '" + script + "' --contents"));
  }
  static inline nlohmann::json known;
  const std::string volume = TW_SAMPLE_VOLUME_PATH;
};

TEST_F(SampleVolumeScan, ReportsWhatTheGeneratorLaidOut) {
  tw::test::TempDir temp;
  const std::string page = temp.path() + "/report.html";
  auto run = tw::test::runTidewell({"scan", "--root", volume, "--json", "--html", page});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto report = nlohmann::json::parse(run.out);

  std::map<std::string, nlohmann::json> categories;
  for (const auto& c : report["categories"]) categories[c["category"]] = c;
  // What can go is counted in the blocks it takes; large files by their lengths.
  for (const std::string key : {"trash", "diskImages", "largeFiles"}) {
    SCOPED_TRACE(key);
    const bool allocated = key != "largeFiles";
    EXPECT_EQ(categories[key]["measure"], allocated ? "allocated" : "apparent");
    Content expected;
    for (const auto& path : known[key]) {
      Content c = contentOf(volume + "/" + path.get<std::string>(), allocated);
      ASSERT_GT(c.files, 0) << path;
      expected.files += c.files;
      expected.folders += c.folders;
    }
    EXPECT_EQ(categories[key]["items"], known[key].size());
    EXPECT_GE(categories[key]["size"].get<std::int64_t>(), expected.files);
    EXPECT_LE(categories[key]["size"].get<std::int64_t>(), expected.files + expected.folders);
  }
  // Duplicates: what keeping one of each sets free, the blocks of the copies.
  Content copies;
  for (const auto& path : known["duplicateCopies"]) {
    Content c = contentOf(volume + "/" + path.get<std::string>(), true);
    copies.files += c.files;
    copies.folders += c.folders;
  }
  EXPECT_GE(categories["duplicates"]["size"].get<std::int64_t>(), copies.files);
  EXPECT_LE(categories["duplicates"]["size"].get<std::int64_t>(), copies.files + copies.folders);
  EXPECT_EQ(categories["duplicates"]["items"], known["duplicateCopies"].size());
  EXPECT_EQ(categories["similarImages"]["items"], known["similarImages"]["images"]);

  // Every leftover category counts, and the total counts each item once.
  EXPECT_GT(categories["leftovers"]["items"].get<int>(), 0);
  std::int64_t sum = 0, largest = 0;
  for (const auto& [key, c] : categories) {
    if (!c["reclaimable"].get<bool>()) continue;
    sum += c["size"].get<std::int64_t>();
    largest = std::max(largest, c["size"].get<std::int64_t>());
  }
  EXPECT_LE(report["reclaimable"].get<std::int64_t>(), sum);
  EXPECT_GE(report["reclaimable"].get<std::int64_t>(), largest);

  // Ten biggest items, the largest first: the real path for scripts, and beside it the
  // path as people see it, by the one rule.
  ASSERT_EQ(report["biggestItems"].size(), 10u);
  EXPECT_EQ(report["biggestItems"][0]["display"], "~/Parallels/Windows 11.pvm/harddisk.hdd");
  EXPECT_EQ(report["biggestItems"][0]["path"], volume + "/Users/alex/Parallels/Windows 11.pvm/harddisk.hdd");
  for (const auto& item : report["biggestItems"]) {
    const std::string shown = item["display"];
    EXPECT_TRUE(shown.rfind("~/", 0) == 0 || shown.rfind("/", 0) == 0) << shown;
    EXPECT_EQ(shown.find(volume), std::string::npos) << shown;
    EXPECT_EQ(item["path"].get<std::string>().rfind(volume + "/", 0), 0u) << item.dump();
    EXPECT_TRUE(item["type"].is_string()) << item.dump();
  }
  EXPECT_FALSE(report["biggestFolders"].empty());

  // The page: everything in it, nothing fetched, well-formed.
  const std::string html = readText(page);
  for (const char* outside : {"http://", "https://", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(markupError(html), "");
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("~/Parallels/Windows 11.pvm/harddisk.hdd"), std::string::npos);
  EXPECT_EQ(html.find(volume + "/"), std::string::npos);
}

TEST_F(SampleVolumeScan, FitsOneScreenWithTheCommandsToClean) {
  auto run = tw::test::runTidewell({"scan", "--root", volume});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Only the first line and the commands (which repeat --root) name the volume;
    // every other path is shown on it.
    if (count > 1 && line.rfind("  tidewell ", 0) != 0) {
      EXPECT_EQ(line.find(volume), std::string::npos) << line;
    }
  }
  EXPECT_LE(count, 60u) << run.out;
  EXPECT_NE(run.out.find("tidewell junk --root " + volume + " --only trash --clean"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("~/Documents/Archive/photos-2019.zip"), std::string::npos);
  EXPECT_TRUE(run.err.empty()) << run.err;  // no progress line when standard error is not a terminal
}

TEST_F(SampleVolumeScan, ARelativeRootIsTheSameVolume) {
  namespace fs = std::filesystem;
  const fs::path absolute(volume);
  tw::test::ToolRunOptions options;
  options.workingFolder = absolute.parent_path().string();
  auto relative = tw::test::runTidewell({"junk", "--json", "--root", absolute.filename().string()}, options);
  auto whole = tw::test::runTidewell({"junk", "--json", "--root", volume});
  ASSERT_EQ(relative.exitCode, 0) << relative.err;
  // The same items, each with its absolute path, whichever way the root was named.
  EXPECT_EQ(relative.out, whole.out);
  EXPECT_EQ(relative.out.find("\"path\": \"" + absolute.filename().string()), std::string::npos);
}

// Google's shared support folder and its updater's agent are Chrome's to remove only
// when no other Google application remains: with Drive and Android Studio installed,
// the uninstall keeps them and says so.
TEST_F(SampleVolumeScan, UninstallKeepsWhatOtherInstalledApplicationsShare) {
  auto run = tw::test::runTidewell({"uninstall", "com.google.Chrome", "--dry-run", "--json", "--root", volume});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto document = nlohmann::json::parse(run.out);
  const auto& plan = document["apps"];
  ASSERT_EQ(plan.size(), 1u);
  std::set<std::string> removed, kept;
  for (const auto& item : document["items"]) {
    removed.insert(item["path"].get<std::string>().substr(volume.size()));
  }
  for (const auto& item : plan[0]["shared"]) kept.insert(item["path"].get<std::string>().substr(volume.size()));
  for (const char* shared : {"/Library/Application Support/Google", "/Library/LaunchAgents/com.google.keystone.agent.plist"}) {
    EXPECT_TRUE(kept.count(shared)) << shared;
    EXPECT_FALSE(removed.count(shared)) << shared;
  }
  EXPECT_TRUE(removed.count("/Applications/Google Chrome.app"));
}

TEST(ScanCommand, FailsOnAMissingRootAndAnUnwritablePage) {
  auto missing = tw::test::runTidewell({"scan", "--root", "/nonexistent/volume"});
  EXPECT_NE(missing.exitCode, 0);
  tw::test::TempDir temp;
  auto unwritable = tw::test::runTidewell({"scan", "--root", temp.path(), "--html", temp.path() + "/no/such/page.html"});
  EXPECT_EQ(unwritable.exitCode, 1) << unwritable.err;
  EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}

}  // namespace
