// tidewell scan: the whole product in one run. Looks for junk, the installed
// applications with their files, leftovers of removed applications, large files,
// duplicates and similar images in the home folder, and measures the disk-usage tree;
// then prints one screen a person can act on (or one JSON document, or one HTML page
// with the treemap).
#include <algorithm>
#include <fstream>
#include <map>

#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/duplicate_groups.h"
#include "cli/support/duplicate_search.h"
#include "cli/support/home_folder.h"
#include "cli/support/junk_search.h"
#include "cli/support/large_file_search.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/scan_report.h"
#include "cli/support/size_argument.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "cli/support/usage_measure.h"
#include "platform/byte_count_formatter.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

struct ScanOptions {
  CommonOptions common;
  std::string html;
  std::int64_t largeMinimum = 100 * 1000 * 1000;
};

constexpr int kSteps = 6;
std::string step(int number, const std::string& activity) {
  return "[" + std::to_string(number) + "/" + std::to_string(kSteps) + "] " + activity;
}

// `text` as one shell word.
std::string shellWord(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "@%+=:,./_-") == std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// How the user's own options come back in the commands the report suggests.
std::string whereArguments(const CommonOptions& options) {
  std::string text;
  if (!options.root.empty()) text += " --root " + shellWord(options.root);
  if (!options.home.empty()) text += " --home " + shellWord(options.home);
  return text;
}

// `bytes` as --min reads it back: "100M" rather than "100000000".
std::string sizeArgument(std::int64_t bytes) {
  for (auto [unit, suffix] : {std::pair<std::int64_t, const char*>{1000LL * 1000 * 1000 * 1000, "T"},
                              {1000LL * 1000 * 1000, "G"}, {1000LL * 1000, "M"}, {1000LL, "K"}}) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + suffix;
  }
  return std::to_string(bytes);
}

std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

void addJunk(ScanReport& report, const JunkFindings& junk, const std::string& where) {
  for (const auto& key : junkCategories()) {
    if (key == "purgeable") continue;  // space the file system frees itself, not a path to remove
    ReportCategory category{key, junkCategoryLabel(key), true, 0, 0, "", {}};
    auto add = [&](const FileProtocol& file) {
      report.items.push_back({file.url().path(), file.size(), key});
      ++category.count;
      category.bytes = addSizes(category.bytes, file.size());
    };
    if (auto it = junk.plain.find(key); it != junk.plain.end()) {
      for (const auto& file : it->second) add(file);
    }
    if (auto it = junk.groups.find(key); it != junk.groups.end()) {
      for (const auto& group : it->second) {
        for (const auto& file : group.files) add(file);
      }
      category.detail = "of " + (key == "identifierJunk" ? countText(it->second.size(), "identifier", "identifiers")
                                                         : countText(it->second.size(), "application", "applications"));
    }
    category.commands = {"tidewell junk" + where + " --only " + key + " --clean"};
    report.categories.push_back(std::move(category));
  }
}

void addApplications(ScanReport& report, const AppScanCollector& collector, const std::string& where) {
  for (const auto& [id, set] : collector.fileSets) {
    ReportApp app{id, "", "", 0, 0, set.files.size()};
    for (const auto& bundle : set.apps) app.bundleBytes = addSizes(app.bundleBytes, bundle.size());
    for (const auto& file : set.files) app.fileBytes = addSizes(app.fileBytes, file.size());
    if (!set.apps.empty()) {
      app.path = set.apps.front().url().path();
      app.name = set.apps.front().url().deletingPathExtension().lastPathComponent();
    }
    report.apps.push_back(std::move(app));
  }
  std::sort(report.apps.begin(), report.apps.end(), [](const ReportApp& a, const ReportApp& b) {
    const auto sa = addSizes(a.bundleBytes, a.fileBytes), sb = addSizes(b.bundleBytes, b.fileBytes);
    return sa != sb ? sa > sb : a.id < b.id;
  });
  ReportCategory category{"applications", "Applications", false, report.apps.size(), 0, "", {}};
  for (const auto& app : report.apps) category.bytes = addSizes(category.bytes, addSizes(app.bundleBytes, app.fileBytes));
  for (std::size_t i = 0; i < report.apps.size() && i < 2; ++i) {
    category.detail += (i == 0 ? "largest " : ", ") + report.apps[i].name;
  }
  category.commands = {"tidewell apps" + where, "tidewell uninstall" + where + " ID"};
  report.categories.push_back(std::move(category));
}

void addLeftovers(ScanReport& report, const AppScanCollector& collector, const std::string& where) {
  ReportCategory category{"leftovers", "Leftovers", true, 0, 0, "", {}};
  for (const auto& [id, files] : collector.leftoverFiles) {
    for (const auto& file : files) {
      report.items.push_back({file.url().path(), file.size(), category.key});
      ++category.count;
      category.bytes = addSizes(category.bytes, file.size());
    }
  }
  category.detail = "of " + countText(collector.leftoverFiles.size(), "removed application", "removed applications");
  category.commands = {"tidewell leftovers" + where + " --files -0 | xargs -0 -o tidewell rm"};
  report.categories.push_back(std::move(category));
}

void addDuplicates(ScanReport& report, const DuplicateFindings& found, const std::string& where,
                   const std::string& searched) {
  const auto duplicates = rankDuplicateGroups(found.duplicates, true);
  ReportCategory category{"duplicates", "Duplicates", true, 0, totalReclaimable(duplicates), "", {}};
  // Every member but the first is a copy that could go; one inside another copy goes
  // with it and is not counted again.
  std::vector<std::string> copies;
  for (const auto& group : duplicates) {
    for (std::size_t i = 1; i < group.items.size(); ++i) {
      report.items.push_back({group.items[i].path, group.size, category.key});
      copies.push_back(group.items[i].path);
    }
  }
  std::sort(copies.begin(), copies.end());
  std::string enclosing;
  for (const auto& path : copies) {
    if (!enclosing.empty() && path.compare(0, enclosing.size() + 1, enclosing + "/") == 0) continue;
    enclosing = path;
    ++category.count;
  }
  category.detail = "copies in " + countText(duplicates.size(), "group", "groups");
  category.commands = {"tidewell dupes" + where + " --only-duplicates --exclude " + shellWord(searched + "/Library") +
                       " " + shellWord(searched)};
  report.categories.push_back(std::move(category));

  const auto similar = rankDuplicateGroups(found.similar, false);
  ReportCategory alike{"similarImages", "Similar images", false, 0, 0, "", {}};
  for (const auto& group : similar) {
    alike.count += group.items.size();
    alike.bytes = addSizes(alike.bytes, group.size);
  }
  alike.detail = "in " + countText(similar.size(), "group", "groups");
  alike.commands = {"tidewell dupes" + where + " --similar --exclude " + shellWord(searched + "/Library") + " " +
                    shellWord(searched)};
  report.categories.push_back(std::move(alike));
}

void addLargeFiles(ScanReport& report, const std::vector<File>& files, const std::string& where, std::int64_t minimum) {
  ReportCategory category{"largeFiles", "Large files", false, 0, 0, "", {}};
  for (const auto& file : files) {
    report.items.push_back({file.url().path(), file.size(), category.key});
    ++category.count;
    category.bytes = addSizes(category.bytes, file.size());
  }
  const std::string threshold = platform::formatByteCount(minimum);
  category.detail = threshold + " or more";
  category.commands = {"tidewell large" + where + " --min " + sizeArgument(minimum)};
  report.categories.push_back(std::move(category));
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) printError("scan", "cannot write " + printableText(path));
  return static_cast<bool>(out);
}

int runScan(const ScanOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;
  const std::string root = options.common.root.empty() ? std::string() : absolutePath(options.common.root);
  const std::string home = platform::Locations::home();
  const std::string where = whereArguments(options.common);
  ScanReport report(PathDisplay(root, home));
  const std::string searched = report.display.argument(home);

  platform::SkippedFolderLog skippedLog;
  ProgressLine progress;
  const JunkFindings junk = findJunk(junkConfigFor({}), {}, progress, step(1, "Looking for junk"));

  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  finder->leftoverDelegate = collector;
  finder->scan();
  collector->waitFor(collector->appsDone, step(2, "Looking for applications"), progress);
  finder->startScanAppFiles(collector->groups);
  collector->waitFor(collector->filesDone, step(2, "Collecting application files"), progress);
  finder->startScanLeftoversList();
  collector->waitFor(collector->leftoversDone, step(3, "Looking for leftovers"), progress);
  finder->startScanLeftoverFiles(std::vector<CaseInsensitiveString>(collector->leftovers.begin(), collector->leftovers.end()));
  collector->waitFor(collector->leftoverFilesDone, step(3, "Collecting leftover files"), progress);

  const auto large = findLargeFiles(options.largeMinimum, {}, progress, step(4, "Looking for large files"));
  // The copies a person made: the library folder holds the applications' own files,
  // which the junk and leftover steps cover.
  const auto duplicates = findDuplicates({{URL::fileURL(home)}, {URL::fileURL(home + "/Library")}, {}, false, 1, false},
                                         progress,
                                         step(5, "Looking for duplicates and similar images"));
  const std::string measured = root.empty() ? home : root;
  report.usage = measureUsage(measured, progress, step(6, "Measuring disk usage"));
  progress.clear();

  addJunk(report, junk, where);
  addLeftovers(report, *collector, where);
  addDuplicates(report, duplicates, where, searched);
  addLargeFiles(report, large, where, options.largeMinimum);
  addApplications(report, *collector, where);
  if (!report.usage) report.problems.push_back(report.display.show(measured) + " could not be measured");
  if (auto skipped = skippedLog.folders(); !skipped.empty()) {
    report.problems.push_back(countText(skipped.size(), "folder", "folders") + " could not be read, for example " +
                              report.display.show(skipped.front().path) + " (" + errorText(skipped.front().error) + ")");
  }

  bool ok = true;
  if (!options.html.empty()) ok = writeFile(options.html, renderScanReportHtml(report)) && ok;
  ok = (options.common.json ? printJSON(scanReportJSON(report)) : writeOut(renderScanReportText(report))) && ok;
  return ok && report.problems.empty() ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("scan", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* command = app.add_subcommand(
      "scan", "Look for everything that can go (junk, leftovers, duplicates, large files) and summarise it");
  command->add_option("--html", options->html, "Also write the summary and the disk-usage treemap as one HTML page")
      ->type_name("FILE");
  addSizeOption(command, "--min", options->largeMinimum, "Smallest large file to report (default 100M)");
  addCommonOptions(command, options->common, true);
  addExamples(command, {"tidewell scan", "tidewell scan --root build/sample-volume --html report.html",
                        "tidewell scan --json"});
  command->callback([options, &invocation] { invocation.exitCode = runScan(*options); });
});

}  // namespace tw::cli
