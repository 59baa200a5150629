// tidewell scan: the whole product in one run. Looks for junk, the installed
// applications with their files, leftovers of removed applications, large files,
// duplicates and similar images in the home folder, and measures the disk-usage tree;
// then prints one screen a person can act on (or one JSON document, or one HTML page
// with the treemap).
#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/duplicate_groups.h"
#include "cli/support/duplicate_search.h"
#include "cli/support/home_folder.h"
#include "cli/support/junk_search.h"
#include "cli/support/large_file_search.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/support/scan_report.h"
#include "cli/support/size_argument.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "cli/support/usage_measure.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

struct ScanOptions {
  CommonOptions common;
  std::string html;
  std::int64_t largeMinimum = 100 * 1000 * 1000;
  bool verbose = false;
};

constexpr int kSteps = 7;
// Builds the progress prefix, for example step(4, "Looking for large files") gives "[4/7] Looking
// for large files". Several activities share one step number: 2, 3 and 7 each have two.
std::string step(int number, const std::string& activity) {
  return "[" + std::to_string(number) + "/" + std::to_string(kSteps) + "] " + activity;
}

// `text` as one shell word.
std::string shellWord(const std::string& text) {
  // Text made only of the listed characters comes back unchanged. Anything else, including the
  // empty string, is wrapped in single quotes, and each quote inside becomes '\''. For example,
  // it's becomes 'it'\''s'.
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
  // Each option comes with a leading space, and the result is empty when neither is set. That lets
  // it be pasted straight after a command name in the suggested commands.
  std::string text;
  if (!options.root.empty()) text += " --root " + shellWord(options.root);
  if (!options.home.empty()) text += " --home " + shellWord(options.home);
  return text;
}

// `bytes` as --min reads it back: "100M" rather than "100000000".
std::string sizeArgument(std::int64_t bytes) {
  // Tries decimal units from largest to smallest and takes the first that divides `bytes` exactly.
  // For example, 100000000 gives "100M", 1500000000 gives "1500M" and 1500 gives "1500". Below
  // 1000 or with no exact unit, plain digits are returned.
  for (auto [unit, suffix] : {std::pair<std::int64_t, const char*>{1000LL * 1000 * 1000 * 1000, "T"},
                              {1000LL * 1000 * 1000, "G"}, {1000LL * 1000, "M"}, {1000LL, "K"}}) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + suffix;
  }
  return std::to_string(bytes);
}

// Adds while saturating at INT64_MAX instead of overflowing. For example, total INT64_MAX-5 plus
// size 10 gives INT64_MAX.
std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

// What removing each path frees, measured once for the whole report.
using Sizes = std::map<std::string, RemovalItem>;

// Builds one category per junk category except purgeable and adds every path to report.items.
// sizes.at throws for a path that was not measured, so runScan must queue exactly these paths,
// with the same purgeable and needsHelper filters. `complete` stays true only while every item was
// read in full.
void addJunk(ScanReport& report, const JunkFindings& junk, const Sizes& sizes, const std::string& where) {
  for (const auto& key : junkCategories()) {
    if (key == "purgeable") continue;  // space the file system frees itself, not a path to remove
    ReportCategory category{key, junkCategoryLabel(key), true, 0, 0, "", {}};
    auto add = [&](const FileProtocol& file) {
      const RemovalItem& item = sizes.at(file.url().path());
      report.items.push_back({item.path, item.bytes, key});
      ++category.count;
      category.bytes = addSizes(category.bytes, item.bytes);
      category.complete = category.complete && item.unreadable.empty();
    };
    if (auto it = junk.plain.find(key); it != junk.plain.end()) {
      // What only root may remove is not the user's to reclaim.
      for (const auto& item : it->second) {
        if (!item.needsHelper) add(item.file);
      }
    }
    if (auto it = junk.groups.find(key); it != junk.groups.end()) {
      for (const auto& group : it->second) {
        for (const auto& file : group.files) add(file);
      }
      // Counts the groups of the category, not the files. identifierJunk groups are counted as
      // identifiers, all others as applications.
      category.detail = "of " + (key == "identifierJunk" ? countText(it->second.size(), "identifier", "identifiers")
                                                         : countText(it->second.size(), "application", "applications"));
    }
    category.commands = {"tidewell junk" + where + " --only " + key + " --clean"};
    report.categories.push_back(std::move(category));
  }
}

void addApplications(ScanReport& report, const AppScanCollector& collector, const Sizes& sizes,
                     const std::string& where) {
  // Each application's sizes come from the appSizes map, measured apart from the reclaimable
  // paths. So a file can count both here and in another category.
  for (const auto& [id, set] : collector.fileSets) {
    ReportApp app{id, "", "", 0, 0, set.files.size()};
    for (const auto& bundle : set.apps) app.bundleBytes = addSizes(app.bundleBytes, sizes.at(bundle.url().path()).bytes);
    for (const auto& file : set.files) app.fileBytes = addSizes(app.fileBytes, sizes.at(file.url().path()).bytes);
    if (!set.apps.empty()) {
      // The first bundle gives the path and the name without its extension. An id with no bundle
      // keeps empty ones.
      app.path = set.apps.front().url().path();
      app.name = set.apps.front().url().deletingPathExtension().lastPathComponent();
    }
    report.apps.push_back(std::move(app));
  }
  // Sorted by bundle plus files, largest first, with ties broken by id so the order is stable. The
  // detail line below names the first two, for example "largest A, B".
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

// Every file of every removed application is added to the items and the counts, looked up in
// `sizes` like the junk paths, so runScan must queue them all.
void addLeftovers(ScanReport& report, const AppScanCollector& collector, const Sizes& sizes, const std::string& where) {
  ReportCategory category{"leftovers", "Leftovers", true, 0, 0, "", {}};
  for (const auto& [id, files] : collector.leftoverFiles) {
    for (const auto& file : files) {
      const RemovalItem& item = sizes.at(file.url().path());
      report.items.push_back({item.path, item.bytes, category.key});
      ++category.count;
      category.bytes = addSizes(category.bytes, item.bytes);
      category.complete = category.complete && item.unreadable.empty();
    }
  }
  category.detail = "of " + countText(collector.leftoverFiles.size(), "removed application", "removed applications");
  category.commands = {"tidewell leftovers" + where + " --files -0 | xargs -0 -o tidewell rm"};
  report.categories.push_back(std::move(category));
}

// Every member but the first of each group is a copy that could go.
std::vector<std::string> duplicateCopies(const std::vector<ItemGroup>& duplicates) {
  std::vector<std::string> copies;
  for (const auto& group : duplicates) {
    for (std::size_t i = 1; i < group.items.size(); ++i) copies.push_back(group.items[i].path);
  }
  return copies;
}

void addDuplicates(ScanReport& report, const std::vector<ItemGroup>& duplicates, const std::vector<ItemGroup>& similar,
                   const Sizes& sizes, const std::string& where, const std::string& searched) {
  ReportCategory category{"duplicates", "Duplicates", true, 0, 0, "", {}};
  // A copy inside another copy goes with it and is not counted again.
  std::vector<std::string> copies = duplicateCopies(duplicates);
  std::sort(copies.begin(), copies.end());
  copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
  std::string enclosing;
  for (const auto& path : copies) {
    const RemovalItem& item = sizes.at(path);
    report.items.push_back({path, item.bytes, category.key});
    // Each copy is still listed in report.items, but one under the last counted path adds neither
    // count nor bytes. For example, /h/x and /h/x/y count as one copy, with /h/x's size.
    if (!enclosing.empty() && path.compare(0, enclosing.size() + 1, enclosing + "/") == 0) continue;
    enclosing = path;
    ++category.count;
    category.bytes = addSizes(category.bytes, item.bytes);
    category.complete = category.complete && item.unreadable.empty();
  }
  category.detail = "copies in " + countText(duplicates.size(), "group", "groups");
  // The suggested command searches the same place the scan did and leaves out its Library folder,
  // as the scan's duplicate search does.
  category.commands = {"tidewell dupes" + where + " --only-duplicates --exclude " + shellWord(searched + "/Library") +
                       " " + shellWord(searched)};
  report.categories.push_back(std::move(category));

  ReportCategory alike{"similarImages", "Similar images", false, 0, 0, "", {}};
  alike.apparent = true;
  for (const auto& group : similar) {
    // Every member is counted here, the first included, unlike the exact duplicates where the
    // first is kept.
    alike.count += group.items.size();
    alike.bytes = addSizes(alike.bytes, group.size);
  }
  alike.detail = "in " + countText(similar.size(), "group", "groups");
  alike.commands = {"tidewell dupes" + where + " --similar --exclude " + shellWord(searched + "/Library") + " " +
                    shellWord(searched)};
  report.categories.push_back(std::move(alike));
}

// Sizes come from each File's own size, not from the measured removal sizes, so these files are
// not in `sizes`.
void addLargeFiles(ScanReport& report, const std::vector<File>& files, const std::string& where, std::int64_t minimum) {
  ReportCategory category{"largeFiles", "Large files", false, 0, 0, "", {}};
  category.apparent = true;  // the lengths the index holds, as `large` lists them
  for (const auto& file : files) {
    report.items.push_back({file.url().path(), file.size(), category.key});
    ++category.count;
    category.bytes = addSizes(category.bytes, file.size());
  }
  const std::string threshold = formatSize(minimum);
  category.detail = threshold + " or more";
  category.commands = {"tidewell large" + where + " --min " + sizeArgument(minimum)};
  report.categories.push_back(std::move(category));
}

bool writeFile(const std::string& path, const std::string& content) {
  // Truncates any existing file. The stream is tested after close, so a failed open, write or
  // close all report and return false.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) printError("scan", "cannot write " + printableText(path));
  return static_cast<bool>(out);
}

int runScan(const ScanOptions& options) {
  // Must come first: it applies the root and home options that every later search and the home
  // location depend on.
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;
  const std::string root = options.common.root.empty() ? std::string() : absolutePath(options.common.root);
  const std::string home = platform::Locations::home();
  const std::string where = whereArguments(options.common);
  ScanReport report(PathDisplay(root, home));
  const std::string searched = report.display.argument(home);

  platform::SkippedFolderLog skippedLog;
  ProgressLine progress;
  // Step 1 must finish before the later steps, and its plain and grouped findings feed both
  // addJunk and the measuring queue.
  const JunkFindings junk = findJunk(junkConfigFor({}), {}, progress, step(1, "Looking for junk"));

  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  finder->leftoverDelegate = collector;
  // These calls run in order, each start waiting for what the one before delivered. The
  // application files need collector->groups, and the leftover files need collector->leftovers.
  // The collector serves as both delegates.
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
  const DuplicateFindings duplicates = findDuplicates({{URL::fileURL(home)}, {URL::fileURL(home + "/Library")}, {}, false, 1, false},
                                         progress,
                                         step(5, "Looking for duplicates and similar images"));
  // Usage is measured under the root when one is given, and otherwise under the home folder.
  const std::string measured = root.empty() ? home : root;
  const UsageMeasurement usage = measureUsage(measured, progress, step(6, "Measuring disk usage"));
  report.usage = usage.tree;

  // What removing each item frees, measured in one run so each file counts once; and
  // what uninstalling each application frees, as `apps files` and `uninstall` count it.
  const auto exact = rankDuplicateGroups(duplicates.duplicates, true);
  const auto similar = rankDuplicateGroups(duplicates.similar, false);
  // `queued` keeps each path once within a list. It is cleared between the two lists, so a path
  // may be measured in both.
  std::vector<std::string> reclaimable, appPaths;
  std::set<std::string> queued;
  auto queue = [&](std::vector<std::string>& into, const std::string& path) {
    if (queued.insert(path).second) into.push_back(path);
  };
  // The same filters as addJunk (no purgeable, nothing needing the helper), so every path addJunk
  // looks up is in `sizes`.
  for (const auto& [key, files] : junk.plain) {
    if (key == "purgeable") continue;
    for (const auto& item : files) {
      if (!item.needsHelper) queue(reclaimable, item.file.url().path());
    }
  }
  for (const auto& [key, groups] : junk.groups) {
    for (const auto& group : groups) {
      for (const auto& file : group.files) queue(reclaimable, file.url().path());
    }
  }
  for (const auto& [id, files] : collector->leftoverFiles) {
    for (const auto& file : files) queue(reclaimable, file.url().path());
  }
  // The copies of exact groups only; similar images are reported by group size and are not
  // measured.
  for (const auto& path : duplicateCopies(exact)) queue(reclaimable, path);
  queued.clear();
  for (const auto& [id, set] : collector->fileSets) {
    for (const auto& bundle : set.apps) queue(appPaths, bundle.url().path());
    for (const auto& file : set.files) queue(appPaths, file.url().path());
  }
  Sizes sizes, appSizes;
  std::vector<platform::SkippedFolder> unreadable = usage.unreadable;
  // Both measuring runs share step 7. Every folder either run could not read joins the usage
  // measurement's list for the report.
  for (auto& item : measureRemovalItems(reclaimable, progress, step(7, "Measuring what can go"))) {
    unreadable.insert(unreadable.end(), item.unreadable.begin(), item.unreadable.end());
    sizes[item.path] = std::move(item);
  }
  for (auto& item : measureRemovalItems(appPaths, progress, step(7, "Measuring applications"))) {
    unreadable.insert(unreadable.end(), item.unreadable.begin(), item.unreadable.end());
    appSizes[item.path] = std::move(item);
  }
  // Clears the progress line before the report is written.
  progress.clear();

  // The order of these calls is the order of the categories in the report.
  addJunk(report, junk, sizes, where);
  addLeftovers(report, *collector, sizes, where);
  addDuplicates(report, exact, similar, sizes, where, searched);
  addLargeFiles(report, large, where, options.largeMinimum);
  addApplications(report, *collector, appSizes, where);
  // A missing usage tree, a time limit or unreadable folders each add a problem, and any problem
  // makes the exit status failure.
  if (!report.usage) report.problems.push_back(report.display.show(measured) + " could not be measured");
  if (usage.timedOut) {
    report.problems.push_back("measuring " + report.display.show(measured) +
                              " reached its time limit: the biggest folders leave out what was not read");
  }
  for (const auto& folder : skippedLog.folders()) unreadable.push_back(folder);
  // Sorted by path so equal entries sit together for std::unique. The example in the message is
  // then the first unreadable folder by path.
  std::sort(unreadable.begin(), unreadable.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  unreadable.erase(std::unique(unreadable.begin(), unreadable.end()), unreadable.end());
  if (!unreadable.empty()) {
    report.problems.push_back(countText(unreadable.size(), "folder", "folders") + " could not be read, for example " +
                              report.display.show(unreadable.front().path) + " (" +
                              errorText(unreadable.front().error) + ")");
    if (options.verbose) reportSkippedFolders("scan", unreadable, true);
  }

  bool ok = true;
  // The HTML page is written before the text or JSON output. Both are tried even if one fails, and
  // either failure or any problem yields kExitFailure.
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
  // The value is taken through addSizeOption; the default is the 100,000,000 set in ScanOptions.
  addSizeOption(command, "--min", options->largeMinimum, "Smallest large file to report (default 100M)");
  command->add_flag("-v,--verbose", options->verbose, "List every folder that could not be read");
  addCommonOptions(command, options->common, true);
  addExamples(command, {"tidewell scan", "tidewell scan --root build/sample-volume --html report.html",
                        "tidewell scan --json"});
  command->callback([options, &invocation] { invocation.exitCode = runScan(*options); });
});

}  // namespace tw::cli
