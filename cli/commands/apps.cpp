// tidewell apps: the installed applications, grouped by bundle identifier, with their
// bundles, nested identifiers, vendor, product group and organisation.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/support/app_file_report.h"
#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/progress_line.h"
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

using Json = nlohmann::ordered_json;  // keys in the documented order

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

void printJson(const std::vector<AppDetails>& apps) {
  Json list = Json::array();
  for (const auto& d : apps) {
    Json urls = Json::array();
    for (const auto& url : d.app.urls) urls.push_back(url.path());
    Json nested = Json::array();
    for (const auto& id : d.app.nestedBundleIDs) nested.push_back(id.origin());
    list.push_back({{"id", d.app.bundleID.origin()},
                    {"urls", urls},
                    {"nested", nested},
                    {"vendor", d.vendor},
                    {"group", optionalText(d.group)},
                    {"organization", optionalText(d.organization)}});
  }
  std::printf("%s\n", list.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

void printTable(const std::vector<AppDetails>& apps) {
  if (apps.empty()) {
    std::printf("No applications found.\n");
    return;
  }
  Table table({{"APPLICATION"}, {"IDENTIFIER"}, {"VENDOR"}, {"GROUP"}, {"NESTED", Align::right}, {"LOCATION"}});
  for (const auto& d : apps) {
    // A wrapped mobile application has no names of its own: show its wrapper's.
    const std::string name = d.app.bundleNames.empty() ? d.app.urls.front().deletingPathExtension().lastPathComponent()
                                                       : d.app.bundleNames.front().origin();
    for (std::size_t i = 0; i < d.app.urls.size(); ++i) {
      if (i == 0) {
        table.addRow({name, d.app.bundleID.origin(), d.vendor, d.group.value_or("-"),
                      std::to_string(d.app.nestedBundleIDs.size()), d.app.urls[i].path()});
      } else {
        table.addRow({"", "", "", "", "", d.app.urls[i].path()});
      }
    }
  }
  std::size_t copies = 0;
  for (const auto& d : apps) copies += d.app.urls.size();
  table.addFooter({std::to_string(apps.size()) + (apps.size() == 1 ? " application" : " applications"), "", "", "",
                   "", std::to_string(copies) + (copies == 1 ? " bundle" : " bundles")});
  table.print(stdout);
}

int runApps(const CommonOptions& options) {
  if (!applyCommonOptionsAndHome(options)) return kExitUsage;
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  auto details = describe(installedApps(scanApplications(finder, *collector)));
  if (options.json) printJson(details);
  else printTable(details);
  return std::fflush(stdout) == 0 ? kExitOK : kExitFailure;
}

struct AppFilesOptions {
  CommonOptions common;
  std::vector<std::string> ids;
};

int runAppFiles(const AppFilesOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  AppGroups groups = scanApplications(finder, *collector);

  AppGroups chosen;
  for (const auto& id : options.ids) {
    auto group = groups.find(CaseInsensitiveString(id));
    if (group == groups.end()) {
      std::fprintf(stderr, "tidewell apps files: no installed application has the identifier %s\n",
                   printableText(id).c_str());
      return kExitUsage;
    }
    chosen.insert(*group);
  }
  if (options.ids.empty()) chosen = std::move(groups);

  finder->startScanAppFiles(chosen);
  collector->waitFor(collector->filesDone, "Collecting application files");
  auto sets = collector->fileSets;
  std::sort(sets.begin(), sets.end(),
            [](auto& a, auto& b) { return CaseInsensitiveString(a.first) < CaseInsensitiveString(b.first); });
  if (options.common.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& [id, set] : sets) list.push_back(appFileReportJSON({id, set.apps, set.files}));
    std::printf("%s\n", dumpJSON(list).c_str());
  } else if (sets.empty()) {
    std::printf("No applications found.\n");
  } else {
    for (auto& [id, set] : sets) std::printf("%s\n", renderAppFileReport({id, set.apps, set.files}).c_str());
  }
  return std::fflush(stdout) == 0 ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("apps", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<CommonOptions>();
  auto* command = app.add_subcommand("apps", "List the installed applications grouped by bundle identifier");
  addCommonOptions(command, *options);

  auto filesOptions = std::make_shared<AppFilesOptions>();
  auto* files = command->add_subcommand("files", "List every file of the applications (all when no ID is given)");
  files->add_option("ID", filesOptions->ids, "Bundle identifiers of the applications");
  addCommonOptions(files, filesOptions->common);
  files->callback([filesOptions, &invocation] { invocation.exitCode = runAppFiles(*filesOptions); });

  command->callback([command, options, &invocation] {
    if (command->get_subcommands().empty()) invocation.exitCode = runApps(*options);
  });
});

}  // namespace tw::cli
