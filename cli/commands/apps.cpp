// tidewell apps: the installed applications, grouped by bundle identifier, with their
// bundles, nested identifiers, vendor, product group and organisation.
#include <algorithm>
#include <map>

#include "cli/support/app_file_report.h"
#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/json_output.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "core/apps/app_group_manager.h"
#include "core/apps/public_suffix_list.h"
#include "core/rules/rule_manager.h"

namespace tw::cli {
namespace {

// One installed application as the uninstaller's scan groups it.
struct InstalledApp {
  CaseInsensitiveString bundleID;
  std::vector<platform::URL> urls;                     // every copy, in path order
  std::vector<CaseInsensitiveString> nestedBundleIDs;  // without duplicates, in discovery order
  std::vector<CaseInsensitiveString> bundleNames;      // without duplicates, in discovery order
};

template <class T>
void appendNew(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The groups of the scan, sorted by identifier (letter case ignored).
std::vector<InstalledApp> installedApps(const AppGroups& groups) {
  std::vector<InstalledApp> apps;
  for (const auto& [id, bundles] : groups) {
    InstalledApp app{id, {}, {}, {}};
    for (const auto& bundle : bundles) {
      appendNew(app.urls, bundle->url());
      for (const auto& nested : bundle->bundleIDs()) {
        if (nested != id) appendNew(app.nestedBundleIDs, nested);
      }
      for (const auto& name : bundle->bundleNames()) appendNew(app.bundleNames, name);
    }
    std::sort(app.urls.begin(), app.urls.end());
    apps.push_back(std::move(app));
  }
  std::sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) { return a.bundleID < b.bundleID; });
  return apps;
}

// Runs the uninstaller's application scan: nested applications are folded into
// the application that contains them.
AppGroups scanApplications(const std::shared_ptr<AppFileFinder>& finder, AppScanCollector& collector) {
  finder->scan();
  collector.waitFor(collector.appsDone, "Looking for applications");
  return collector.groups;
}

struct AppDetails {
  InstalledApp app;
  std::string vendor;
  std::optional<std::string> group;
  std::optional<std::string> organization;
};

// The organisation the rules file the application under, else the label after the
// public suffix of its identifier.
std::optional<std::string> organizationOf(const CaseInsensitiveString& id) {
  if (auto organization = RuleManager::shared().extraInfo(id.origin()).second) return organization->origin();
  return PublicSuffixList::shared().organization(id.origin());
}

std::vector<AppDetails> describe(std::vector<InstalledApp> apps) {
  std::vector<AppDetails> details;
  const auto& groups = AppGroupManager::shared();
  for (auto& app : apps) {
    AppDetails d;
    d.vendor = std::string(rawValue(groups.getVender(app.bundleID)));
    if (auto group = groups.getGroup(app.bundleID)) d.group = group->groupName();
    d.organization = organizationOf(app.bundleID);
    d.app = std::move(app);
    details.push_back(std::move(d));
  }
  return details;
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Each application with its bundles as items in the shared shape, sized as
// `apps files` and `uninstall` size them.
bool printJson(const std::vector<AppDetails>& apps) {
  std::vector<std::string> paths;
  for (const auto& d : apps) {
    for (const auto& url : d.app.urls) paths.push_back(url.path());
  }
  std::map<std::string, RemovalItem> sizes;
  {
    ProgressLine progress;
    for (auto& item : measureRemovalItems(paths, progress)) sizes[item.path] = std::move(item);
  }
  Json list = Json::array();
  for (const auto& d : apps) {
    Json bundles = Json::array();
    for (const auto& url : d.app.urls) {
      const RemovalItem& measured = sizes[url.path()];
      bundles.push_back(itemJSON(Item{url.path(), measured.bytes, "application", Json::object(), measured.unreadable}));
    }
    Json nested = Json::array();
    for (const auto& id : d.app.nestedBundleIDs) nested.push_back(id.origin());
    list.push_back({{"id", d.app.bundleID.origin()},
                    {"bundles", bundles},
                    {"nested", nested},
                    {"vendor", d.vendor},
                    {"group", optionalText(d.group)},
                    {"organization", optionalText(d.organization)}});
  }
  return printJSON(list);
}

bool printTable(const std::vector<AppDetails>& apps, const PathDisplay& display) {
  if (apps.empty()) return writeLine("No applications found.");
  Table table({{"APPLICATION", Align::left, Elide::end},
               {"IDENTIFIER", Align::left, Elide::end},
               {"VENDOR"},
               {"GROUP", Align::left, Elide::end},
               {"NESTED", Align::right},
               {"LOCATION", Align::left, Elide::start}});
  for (const auto& d : apps) {
    // A wrapped mobile application has no names of its own: show its wrapper's.
    const std::string name = d.app.bundleNames.empty() ? d.app.urls.front().deletingPathExtension().lastPathComponent()
                                                       : d.app.bundleNames.front().origin();
    for (std::size_t i = 0; i < d.app.urls.size(); ++i) {
      if (i == 0) {
        table.addRow({name, d.app.bundleID.origin(), d.vendor, d.group.value_or("-"),
                      std::to_string(d.app.nestedBundleIDs.size()), display.show(d.app.urls[i].path())});
      } else {
        table.addRow({"", "", "", "", "", display.show(d.app.urls[i].path())});
      }
    }
  }
  std::size_t copies = 0;
  for (const auto& d : apps) copies += d.app.urls.size();
  table.addFooter({std::to_string(apps.size()) + (apps.size() == 1 ? " application" : " applications"), "", "", "",
                   "", std::to_string(copies) + (copies == 1 ? " bundle" : " bundles")});
  return writeOut(table.render());
}

int runApps(const CommonOptions& options) {
  if (!applyCommonOptionsAndHome(options)) return kExitFailure;
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  auto details = describe(installedApps(scanApplications(finder, *collector)));
  bool written = options.json ? printJson(details) : printTable(details, pathDisplayFor(options));
  return written ? kExitOK : kExitFailure;
}

struct AppFilesOptions {
  std::shared_ptr<CommonOptions> common;  // shared with `apps`: given before or after `files`
  std::vector<std::string> ids;
  bool verbose = false;
};

int runAppFiles(const AppFilesOptions& options) {
  const CommonOptions& common = *options.common;
  if (!applyCommonOptionsAndHome(common)) return kExitFailure;
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  AppGroups groups = scanApplications(finder, *collector);

  AppGroups chosen;
  for (const auto& id : options.ids) {
    auto group = groups.find(CaseInsensitiveString(id));
    if (group == groups.end()) {
      printError("apps files", "no installed application has the identifier " + printableText(id));
      return kExitFailure;
    }
    chosen.insert(*group);
  }
  if (options.ids.empty()) chosen = std::move(groups);

  finder->startScanAppFiles(chosen);
  collector->waitFor(collector->filesDone, "Collecting application files");
  auto sets = collector->fileSets;
  std::sort(sets.begin(), sets.end(),
            [](auto& a, auto& b) { return CaseInsensitiveString(a.first) < CaseInsensitiveString(b.first); });
  std::vector<AppFileReport> reports;
  for (auto& [id, set] : sets) reports.push_back({id, set.apps, set.files, set.sharedFiles});
  {
    ProgressLine progress;
    measureAppFileReports(reports, progress);
  }
  bool written = true;
  if (common.json) {
    Json list = Json::array();
    for (const auto& report : reports) list.push_back(appFileReportJSON(report));
    written = printJSON(list);
  } else if (reports.empty()) {
    written = writeLine("No applications found.");
  } else {
    const PathDisplay display = pathDisplayFor(common);
    for (const auto& report : reports) written = written && writeLine(renderAppFileReport(report, display));
  }
  const auto unreadable = unreadableOf(reports);
  reportSkippedFolders("apps files", unreadable, options.verbose);
  return written && unreadable.empty() ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("apps", [](CLI::App& app, Invocation& invocation) {
  // One set of options for `apps` and `apps files`, wherever they are given.
  auto options = std::make_shared<CommonOptions>();
  auto* command = app.add_subcommand("apps", "List the installed applications grouped by bundle identifier");
  addCommonOptions(command, *options);
  addExamples(command, {"tidewell apps", "tidewell apps --json files com.example.editor"});

  auto filesOptions = std::make_shared<AppFilesOptions>();
  filesOptions->common = options;
  auto* files = command->add_subcommand("files", "List every file of the applications (all when no ID is given)");
  files->add_option("ID", filesOptions->ids, "Bundle identifiers of the applications")->type_name("ID");
  files->add_flag("-v,--verbose", filesOptions->verbose, "List every folder whose size could not be read in full");
  addCommonOptions(files, *options);
  addExamples(files, {"tidewell apps files com.example.editor", "tidewell apps files --json"});
  files->callback([filesOptions, &invocation] { invocation.exitCode = runAppFiles(*filesOptions); });

  command->callback([command, options, &invocation] {
    if (command->get_subcommands().empty()) invocation.exitCode = runApps(*options);
  });
});

}  // namespace tw::cli
