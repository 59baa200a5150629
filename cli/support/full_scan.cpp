/*
 * Runs every search of a full scan in a fixed order on the calling thread and turns the results
 * into a report. runFullScan fills a FullScan step by step: junk, applications and their files,
 * leftovers, large files, duplicates, usage, then the removal measures, checking for a stop before
 * each step. measureRemovals reads what every earlier step found, so it has to come last.
 * buildScanReport reads only the FullScan, adding one category per kind of finding with the
 * commands that clean it. It looks sizes up by path through sizeOf, which gives 0 bytes for a path
 * never measured.
 */
#include "cli/support/full_scan.h"

#include <algorithm>
#include <set>

#include "cli/support/duplicate_groups.h"
#include "cli/support/home_folder.h"
#include "cli/support/large_file_search.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "core/apps/linux_app_bundle.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// For example, step(3, "Looking for leftovers") gives "[3/7] Looking for leftovers" while
// kFullScanSteps is 7.
std::string step(int number, const std::string& activity) {
  return "[" + std::to_string(number) + "/" + std::to_string(kFullScanSteps) + "] " + activity;
}

// `text` as one shell word.
std::string shellWord(const std::string& text) {
  // A non-empty word made only of letters, digits and the listed punctuation is returned as it is;
  // anything else, the empty string included, is single-quoted.
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "@%+=:,./_-") == std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  // Each single quote closes the quoted run, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// How the user's own options come back in the commands the report suggests.
std::string whereArguments(const CommonOptions& options) {
  std::string text;
  // Each option starts with a space, so the text appends straight after a command name; unset
  // options add nothing.
  if (!options.root.empty()) text += " --root " + shellWord(options.root);
  if (!options.home.empty()) text += " --home " + shellWord(options.home);
  return text;
}

// `bytes` as --min reads it back: "100M" rather than "100000000".
std::string sizeArgument(std::int64_t bytes) {
  // Units are tried largest first and taken only when they divide exactly: 100000000 gives "100M",
  // 1500000 gives "1500K", and 1500 falls through to "1500".
  for (auto [unit, suffix] : {std::pair<std::int64_t, const char*>{1000LL * 1000 * 1000 * 1000, "T"},
                              {1000LL * 1000 * 1000, "G"}, {1000LL * 1000, "M"}, {1000LL, "K"}}) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + suffix;
  }
  return std::to_string(bytes);
}

std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  // Saturates at INT64_MAX instead of overflowing, for non-negative sizes.
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

void addJunk(ScanReport& report, const FullScan& scan, const std::string& where) {
  for (const auto& key : junkCategories()) {
    if (key == "purgeable") continue;  // space the file system frees itself, not a path to remove
    // Each category is added even when nothing was found, with a count and size of zero.
    ReportCategory category{key, junkCategoryLabel(key), true, 0, 0, "", {}};
    auto add = [&](const FileProtocol& file) {
      // Sizes come from scan.sizes, measured in one run with the leftovers and copies, so a file
      // found twice counts once.
      const RemovalItem item = scan.sizeOf(scan.sizes, file.url().path());
      report.items.push_back({item.path, item.bytes, key});
      ++category.count;
      category.bytes = addSizes(category.bytes, item.bytes);
      // The category stays complete only while no measured item reports an unreadable folder.
      category.complete = category.complete && item.unreadable.empty();
    };
    if (auto it = scan.junk.plain.find(key); it != scan.junk.plain.end()) {
      // What only root may remove is not the user's to reclaim.
      for (const auto& item : it->second) {
        if (!item.needsHelper) add(item.file);
      }
    }
    if (auto it = scan.junk.groups.find(key); it != scan.junk.groups.end()) {
      for (const auto& group : it->second) {
        for (const auto& file : group.files) add(file);
      }
      // The detail counts groups, not files: each identifierJunk group is an identifier, each
      // group of the other categories an application.
      category.detail = "of " + (key == "identifierJunk" ? countText(it->second.size(), "identifier", "identifiers")
                                                         : countText(it->second.size(), "application", "applications"));
    }
    // The cleaning command names this one category, so each category can be cleaned on its own.
    category.commands = {"tidewell junk" + where + " --only " + key + " --clean"};
    report.categories.push_back(std::move(category));
  }
}

void addApplications(ScanReport& report, const FullScan& scan, const std::string& where) {
  // These sizes come from appSizes, which is measured in its own run, apart from the junk and
  // leftover figures.
  for (const auto& [id, set] : scan.apps->fileSets) {
    ReportApp app{id, "", "", 0, 0, set.files.size()};
    for (const auto& bundle : set.apps) {
      app.bundleBytes = addSizes(app.bundleBytes, scan.sizeOf(scan.appSizes, bundle.url().path()).bytes);
    }
    for (const auto& file : set.files) {
      app.fileBytes = addSizes(app.fileBytes, scan.sizeOf(scan.appSizes, file.url().path()).bytes);
    }
    if (!set.apps.empty()) {
      app.path = set.apps.front().url().path();
      // The name defaults to the first bundle's file name without its extension; a Linux bundle
      // below replaces it.
      app.name = set.apps.front().url().deletingPathExtension().lastPathComponent();
    }
    // A Linux application's bundle is a package's entry, a deployment or a revision:
    // its name is the one its menu entry shows.
    if (auto group = scan.apps->groups.find(CaseInsensitiveString(id)); group != scan.apps->groups.end()) {
      for (const auto& bundle : group->second) {
        if (const auto* linuxBundle = dynamic_cast<const LinuxAppBundle*>(bundle.get())) {
          app.name = linuxBundle->application().name;
          break;
        }
      }
    }
    report.apps.push_back(std::move(app));
  }
  // Largest combined size first; equal sizes are ordered by id, so the order does not depend on
  // the map's iteration alone.
  std::sort(report.apps.begin(), report.apps.end(), [](const ReportApp& a, const ReportApp& b) {
    const auto sa = addSizes(a.bundleBytes, a.fileBytes), sb = addSizes(b.bundleBytes, b.fileBytes);
    return sa != sb ? sa > sb : a.id < b.id;
  });
  ReportCategory category{"applications", "Applications", false, report.apps.size(), 0, "", {}};
  for (const auto& app : report.apps) category.bytes = addSizes(category.bytes, addSizes(app.bundleBytes, app.fileBytes));
  // The detail names at most the two largest applications, as in "largest A, B".
  for (std::size_t i = 0; i < report.apps.size() && i < 2; ++i) {
    category.detail += (i == 0 ? "largest " : ", ") + report.apps[i].name;
  }
  category.commands = {"tidewell apps" + where, "tidewell uninstall" + where + " ID"};
  report.categories.push_back(std::move(category));
}

void addLeftovers(ScanReport& report, const FullScan& scan, const std::string& where) {
  ReportCategory category{"leftovers", "Leftovers", true, 0, 0, "", {}};
  for (const auto& [id, files] : scan.apps->leftoverFiles) {
    for (const auto& file : files) {
      const RemovalItem item = scan.sizeOf(scan.sizes, file.url().path());
      report.items.push_back({item.path, item.bytes, category.key});
      ++category.count;
      category.bytes = addSizes(category.bytes, item.bytes);
      category.complete = category.complete && item.unreadable.empty();
    }
  }
  category.detail = "of " + countText(scan.apps->leftoverFiles.size(), "removed application", "removed applications");
  // The suggested pipeline passes NUL-separated paths to xargs -0, so names with spaces or
  // newlines arrive whole; -o gives rm the terminal for its prompts.
  category.commands = {"tidewell leftovers" + where + " --files -0 | xargs -0 -o tidewell rm"};
  report.categories.push_back(std::move(category));
}

// Every member but the first of each group is a copy that could go.
std::vector<std::string> duplicateCopies(const std::vector<ItemGroup>& duplicates) {
  // Relies on rankDuplicateGroups putting the kept member first in each group.
  std::vector<std::string> copies;
  for (const auto& group : duplicates) {
    for (std::size_t i = 1; i < group.items.size(); ++i) copies.push_back(group.items[i].path);
  }
  return copies;
}

void addDuplicates(ScanReport& report, const FullScan& scan, const std::string& where, const std::string& searched) {
  const auto duplicates = rankDuplicateGroups(scan.duplicates.duplicates, true);
  ReportCategory category{"duplicates", "Duplicates", true, 0, 0, "", {}};
  // A copy inside another copy goes with it and is not counted again.
  std::vector<std::string> copies = duplicateCopies(duplicates);
  std::sort(copies.begin(), copies.end());
  // Sorting and removing repeats lists a path shared by two groups once and puts a folder right
  // before the paths inside it.
  copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
  std::string enclosing;
  for (const auto& path : copies) {
    const RemovalItem item = scan.sizeOf(scan.sizes, path);
    report.items.push_back({path, item.bytes, category.key});
    // Every copy still gets its item line, but one inside the last counted path adds nothing to
    // the count or bytes, since removing the outer copy frees it: for /a, /a/b and /c the count is
    // 2.
    if (!enclosing.empty() && path.compare(0, enclosing.size() + 1, enclosing + "/") == 0) continue;
    enclosing = path;
    ++category.count;
    category.bytes = addSizes(category.bytes, item.bytes);
    category.complete = category.complete && item.unreadable.empty();
  }
  category.detail = "copies in " + countText(duplicates.size(), "group", "groups");
  // The suggested command searches the home folder as the scan did, leaving out its Library
  // folder, and lists exact duplicates only.
  category.commands = {"tidewell dupes" + where + " --only-duplicates --exclude " + shellWord(searched + "/Library") +
                       " " + shellWord(searched)};
  report.categories.push_back(std::move(category));

  const auto similar = rankDuplicateGroups(scan.duplicates.similar, false);
  ReportCategory alike{"similarImages", "Similar images", false, 0, 0, "", {}};
  // Marks these bytes as file lengths rather than disk space that removing would free.
  alike.apparent = true;
  for (const auto& group : similar) {
    // Every member counts, the first included, since similar images are not copies of one another.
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
  category.apparent = true;  // the lengths the index holds, as `large` lists them
  for (const auto& file : files) {
    report.items.push_back({file.url().path(), file.size(), category.key});
    ++category.count;
    category.bytes = addSizes(category.bytes, file.size());
  }
  category.detail = formatSize(minimum) + " or more";
  // --min repeats the threshold used here, in the shortest exact form sizeArgument gives.
  category.commands = {"tidewell large" + where + " --min " + sizeArgument(minimum)};
  report.categories.push_back(std::move(category));
}

// Measures what removing each item frees: junk, leftovers and the copies that could
// go in one run so each file counts once, the copies the report keeps on their own,
// and the applications as `apps files` counts them.
void measureRemovals(FullScan& scan, ProgressLine& progress) {
  // The same ranking addDuplicates uses, so the copies measured here are the ones the report
  // lists.
  const auto exact = rankDuplicateGroups(scan.duplicates.duplicates, true);
  std::vector<std::string> reclaimable, kept, appPaths;
  std::set<std::string> queued;
  auto queue = [&](std::vector<std::string>& into, const std::string& path) {
    // A path is queued only the first time it appears, so a file that several searches found is
    // measured once.
    if (queued.insert(path).second) into.push_back(path);
  };
  for (const auto& [key, files] : scan.junk.plain) {
    if (key == "purgeable") continue;
    for (const auto& item : files) {
      if (!item.needsHelper) queue(reclaimable, item.file.url().path());
    }
  }
  for (const auto& [key, groups] : scan.junk.groups) {
    for (const auto& group : groups) {
      for (const auto& file : group.files) queue(reclaimable, file.url().path());
    }
  }
  for (const auto& [id, files] : scan.apps->leftoverFiles) {
    for (const auto& file : files) queue(reclaimable, file.url().path());
  }
  // Copies join the junk and leftovers in one list, so a file that is both a copy and junk counts
  // once.
  for (const auto& path : duplicateCopies(exact)) queue(reclaimable, path);
  for (const auto& group : exact) {
    // `queued` is still shared here, so a kept member already queued for removal is not queued
    // again in `kept`.
    if (!group.items.empty()) queue(kept, group.items.front().path);
  }
  // Cleared so every bundle and application file is queued for appSizes even when it was queued
  // above.
  queued.clear();
  for (const auto& [id, set] : scan.apps->fileSets) {
    for (const auto& bundle : set.apps) queue(appPaths, bundle.url().path());
    for (const auto& file : set.files) queue(appPaths, file.url().path());
  }
  // Three separate runs: within the first, each file's blocks count once, while the kept copies
  // and the applications are measured apart from it.
  for (auto [paths, into, activity] : {std::tuple{&reclaimable, &scan.sizes, "Measuring what can go"},
                                       std::tuple{&kept, &scan.keptCopySizes, "Measuring the kept copies"},
                                       std::tuple{&appPaths, &scan.appSizes, "Measuring applications"}}) {
    if (paths->empty()) continue;
    for (auto& item : measureRemovalItems(*paths, progress, step(7, activity), scan.junk.knownFolderBytes())) {
      // Every run's unreadable folders join scan.unreadable; runFullScan sorts them and drops
      // repeats afterwards.
      scan.unreadable.insert(scan.unreadable.end(), item.unreadable.begin(), item.unreadable.end());
      (*into)[item.path] = std::move(item);
    }
  }
}

}  // namespace

RemovalItem FullScan::sizeOf(const RemovalSizes& measured, const std::string& path) const {
  auto it = measured.find(path);
  // An unmeasured path gets 0 bytes with its type and no unreadable folders, so it never makes a
  // category incomplete.
  return it != measured.end() ? it->second : RemovalItem{path, 0, itemTypeOf(path)};
}

FullScan runFullScan(const FullScanSettings& settings, ProgressLine& progress) {
  FullScan scan;
  // --root is made absolute; when it is empty the live system is scanned and the home folder is
  // what gets measured.
  scan.root = settings.common.root.empty() ? std::string() : absolutePath(settings.common.root);
  scan.home = platform::Locations::home();
  scan.measured = scan.root.empty() ? scan.home : scan.root;
  // Latches: once a stop has been seen, scan.stopped stays true and the progress line is not asked
  // again.
  auto stopped = [&] { return scan.stopped = scan.stopped || progress.stopRequested(); };

  platform::SkippedFolderLog skippedLog;
  // Junk is looked for first, before any stop check.
  scan.junk = findJunk(junkConfigFor({}), {}, progress, step(1, "Looking for junk"));

  scan.apps = std::make_shared<AppScanCollector>();
  auto& collector = *scan.apps;
  auto finder = AppFileFinder::make();
  // The one collector receives both the application reports and the leftover reports.
  finder->delegate = scan.apps;
  finder->leftoverDelegate = scan.apps;
  // A step is skipped once a stop has been seen. Otherwise it starts and waits for its flag in the
  // collector, and a stop seen meanwhile stops the finder.
  auto appStep = [&](auto start, const bool& flag, const std::string& activity) {
    if (stopped()) return;
    start();
    collector.waitFor(flag, activity, progress);
    if (stopped()) finder->stop();
  };
  appStep([&] { finder->scan(); }, collector.appsDone, step(2, "Looking for applications"));
  // Application files are collected for the groups the first step found, so these steps must keep
  // this order.
  appStep([&] { finder->startScanAppFiles(collector.groups); }, collector.filesDone,
          step(2, "Collecting application files"));
  appStep([&] { finder->startScanLeftoversList(); }, collector.leftoversDone, step(3, "Looking for leftovers"));
  appStep([&] {
    // Leftover files are looked up for the identifiers the leftover list step gathered.
    finder->startScanLeftoverFiles(std::vector<CaseInsensitiveString>(collector.leftovers.begin(),
                                                                      collector.leftovers.end()));
  }, collector.leftoverFilesDone, step(3, "Collecting leftover files"));

  if (!stopped()) scan.large = findLargeFiles(settings.largeMinimum, {}, progress, step(4, "Looking for large files"));
  // The copies a person made: the library folder holds the applications' own files,
  // which the junk and leftover steps cover.
  if (!stopped()) {
    // The home folder without its Library folder, no excluded extensions, hidden folders left out,
    // files from one byte, and the similar-image search included.
    scan.duplicates = findDuplicates({{URL::fileURL(scan.home)}, {URL::fileURL(scan.home + "/Library")}, {}, false, 1, false},
                                     progress, step(5, "Looking for duplicates and similar images"));
  }
  if (!stopped()) scan.usage = measureUsage(scan.measured, progress, step(6, "Measuring disk usage"));
  if (!stopped()) measureRemovals(scan, progress);
  // Asked once more so a stop requested during the last step still marks the scan as stopped.
  stopped();
  progress.clear();

  auto& unreadable = scan.unreadable;
  unreadable.insert(unreadable.end(), scan.usage.unreadable.begin(), scan.usage.unreadable.end());
  for (const auto& folder : skippedLog.folders()) unreadable.push_back(folder);
  // Sorted by path so that std::unique, which drops only adjacent equal entries, leaves each
  // folder once.
  std::sort(unreadable.begin(), unreadable.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  unreadable.erase(std::unique(unreadable.begin(), unreadable.end()), unreadable.end());
  return scan;
}

ScanReport buildScanReport(const FullScan& scan, const FullScanSettings& settings) {
  const std::string where = whereArguments(settings.common);
  ScanReport report(PathDisplay(scan.root, scan.home));
  // The home folder as a command argument, used in the duplicate commands the report suggests.
  const std::string searched = report.display.argument(scan.home);
  report.usage = scan.usage.tree;
  addJunk(report, scan, where);
  addLeftovers(report, scan, where);
  addDuplicates(report, scan, where, searched);
  addLargeFiles(report, scan.large, where, settings.largeMinimum);
  addApplications(report, scan, where);
  if (scan.stopped) report.problems.push_back("the scan was stopped before it ended");
  // A missing usage tree is a problem of its own only when the scan was not stopped, since a
  // stopped scan may have skipped that step.
  if (!report.usage && !scan.stopped) report.problems.push_back(report.display.show(scan.measured) + " could not be measured");
  if (scan.usage.timedOut) {
    report.problems.push_back("measuring " + report.display.show(scan.measured) +
                              " reached its time limit: the biggest folders leave out what was not read");
  }
  if (!scan.unreadable.empty()) {
    // Only the first unreadable folder in path order is shown, as the example.
    report.problems.push_back(countText(scan.unreadable.size(), "folder", "folders") + " could not be read, for example " +
                              report.display.show(scan.unreadable.front().path) + " (" +
                              errorText(scan.unreadable.front().error) + ")");
  }
  return report;
}

}  // namespace tw::cli
