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
#include "core/apps/linux_app_bundle.h"
#include "core/apps/public_suffix_list.h"
#include "core/rules/rule_manager.h"
#include "cli/support/size_format.h"
#include "platform/linux/system_tree.h"

namespace tw::cli {
namespace {

// One bundle of an application, with the size its package manager records, if any.
struct InstalledBundle {
  // The bundle's location, which is also the key that installedApps uses to drop duplicate copies.
  platform::URL url;
  // Empty when no package manager records a size; measuredBundles measures such bundles instead.
  std::optional<std::int64_t> reportedSize;
};

// One installed application as the uninstaller's scan groups it.
struct InstalledApp {
  CaseInsensitiveString bundleID;
  std::vector<InstalledBundle> bundles;                // every copy, in path order
  // Never contains the group's own identifier.
  std::vector<CaseInsensitiveString> nestedBundleIDs;  // without duplicates, in discovery order
  std::vector<CaseInsensitiveString> bundleNames;      // without duplicates, in discovery order
  // On a Linux system: what installed it (kept alive by `bundle`).
  const platform::LinuxApplication* linuxApplication = nullptr;
  AppBundlePtr bundle;
};

// A linear search on each insert, which keeps the first-seen order and skips values already
// present.
template <class T>
void appendNew(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The groups of the scan, sorted by identifier (letter case ignored).
std::vector<InstalledApp> installedApps(const AppGroups& groups) {
  std::vector<InstalledApp> apps;
  for (const auto& [id, bundles] : groups) {
    // Starts with empty lists and no Linux application; the loop below fills them from each bundle
    // of the group.
    InstalledApp app{id, {}, {}, {}, nullptr, nullptr};
    for (const auto& bundle : bundles) {
      // A bundle whose URL is already listed is skipped, so one path gives one row however often
      // the scan reports it.
      if (std::none_of(app.bundles.begin(), app.bundles.end(),
                       [&](const InstalledBundle& known) { return known.url == bundle->url(); })) {
        app.bundles.push_back({bundle->url(), bundle->reportedSize()});
      }
      for (const auto& nested : bundle->bundleIDs()) {
        if (nested != id) appendNew(app.nestedBundleIDs, nested);
      }
      for (const auto& name : bundle->bundleNames()) appendNew(app.bundleNames, name);
      // Only the first Linux bundle is recorded; later ones still add their nested identifiers and
      // names.
      if (const auto* linuxBundle = dynamic_cast<const LinuxAppBundle*>(bundle.get()); linuxBundle && !app.bundle) {
        app.linuxApplication = &linuxBundle->application();
        app.bundle = bundle;
      }
    }
    // Sorted only after every bundle has been gathered, which gives the path order promised on the
    // field.
    std::sort(app.bundles.begin(), app.bundles.end(),
              [](const InstalledBundle& a, const InstalledBundle& b) { return a.url < b.url; });
    apps.push_back(std::move(app));
  }
  // Compares CaseInsensitiveString values, so the letter case of identifiers does not affect the
  // order.
  std::sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) { return a.bundleID < b.bundleID; });
  return apps;
}

// What installed a Linux application, in a few words: "deb gimp", "flatpak (user)",
// "snap (2 revisions)", "AppImage", "desktop entry".
std::string sourceText(const platform::LinuxApplication& application) {
  // For flatpak, each bundle marks either the user or the system install; if both are marked, the
  // result is "flatpak (system, user)". A snap with 3 bundles gives "snap (3 revisions)".
  switch (application.manager) {
    case platform::PackageManager::dpkg:
      return "deb " + application.managerName;
    case platform::PackageManager::flatpak: {
      bool user = false, system = false;
      for (const auto& bundle : application.bundles) (bundle.user ? user : system) = true;
      return user && system ? "flatpak (system, user)" : user ? "flatpak (user)" : "flatpak";
    }
    case platform::PackageManager::snap:
      return application.bundles.size() > 1 ? "snap (" + std::to_string(application.bundles.size()) + " revisions)"
                                            : "snap";
    case platform::PackageManager::appImage:
      return "AppImage";
    case platform::PackageManager::none:
      return "desktop entry";
  }
  // Reached only by a value that no case handles; it yields empty text.
  return {};
}

// Runs the uninstaller's application scan: nested applications are folded into
// the application that contains them.
AppGroups scanApplications(const std::shared_ptr<AppFileFinder>& finder, AppScanCollector& collector) {
  // Blocks until the collector's appsDone is set, showing "Looking for applications" meanwhile,
  // then returns the collector's groups.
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
  // The rules' extra information comes first. The public suffix list is used only when the rules
  // give no organisation.
  if (auto organization = RuleManager::shared().extraInfo(id.origin()).second) return organization->origin();
  return PublicSuffixList::shared().organization(id.origin());
}

// Takes the list by value and moves each application into its details. The vendor and group come
// from the shared AppGroupManager; group stays empty when there is none.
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

// Gives JSON null when the text is absent.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// The bundles whose size no package manager records, measured as `apps files` and
// `uninstall` measure them, by path.
std::map<std::string, RemovalItem> measuredBundles(const std::vector<AppDetails>& apps) {
  // Only bundles without a reported size are collected, and all of them are measured under a
  // single progress line.
  std::vector<std::string> paths;
  for (const auto& d : apps) {
    for (const auto& bundle : d.app.bundles) {
      if (!bundle.reportedSize) paths.push_back(bundle.url.path());
    }
  }
  std::map<std::string, RemovalItem> sizes;
  ProgressLine progress;
  // Keyed by each result's path, so the printers can look a bundle up by url.path().
  for (auto& item : measureRemovalItems(paths, progress)) sizes[item.path] = std::move(item);
  return sizes;
}

// Each application with its bundles as items in the shared shape; a bundle its package
// manager records the size of (a Linux package or snap revision) has that size.
bool printJson(const std::vector<AppDetails>& apps) {
  // Non-const because sizes[path] below uses operator[].
  auto sizes = measuredBundles(apps);
  Json list = Json::array();
  for (const auto& d : apps) {
    Json bundles = Json::array();
    for (const auto& bundle : d.app.bundles) {
      const std::string path = bundle.url.path();
      if (bundle.reportedSize) {
        // A reported size carries no list of unreadable folders; only measured items pass one.
        bundles.push_back(itemJSON(Item{path, *bundle.reportedSize, "application"}));
        continue;
      }
      const RemovalItem& measured = sizes[path];
      bundles.push_back(itemJSON(Item{path, measured.bytes, "application", Json::object(), measured.unreadable}));
    }
    Json nested = Json::array();
    for (const auto& id : d.app.nestedBundleIDs) nested.push_back(id.origin());
    Json entry = {{"id", d.app.bundleID.origin()},
                  {"bundles", bundles},
                  {"nested", nested},
                  {"vendor", d.vendor},
                  {"group", optionalText(d.group)},
                  {"organization", optionalText(d.organization)}};
    // Only applications found on a Linux system get "name" and "source".
    if (const auto* application = d.app.linuxApplication) {
      entry["name"] = application->name;
      entry["source"] = {{"manager", std::string(platform::packageManagerName(application->manager))},
                         {"name", application->managerName}};
    }
    list.push_back(std::move(entry));
  }
  return printJSON(list);
}

bool printTable(const std::vector<AppDetails>& apps, const PathDisplay& display) {
  if (apps.empty()) return writeLine("No applications found.");
  // The Linux table has 5 columns (SOURCE and SIZE); the other has 6 (VENDOR, GROUP and NESTED).
  const bool linux = platform::isLinuxSystem();
  Table table = linux ? Table({{"APPLICATION", Align::left, Elide::end},
                               {"IDENTIFIER", Align::left, Elide::end},
                               {"SOURCE", Align::left, Elide::end},
                               {"SIZE", Align::right},
                               {"LOCATION", Align::left, Elide::start}})
                      : Table({{"APPLICATION", Align::left, Elide::end},
                               {"IDENTIFIER", Align::left, Elide::end},
                               {"VENDOR"},
                               {"GROUP", Align::left, Elide::end},
                               {"NESTED", Align::right},
                               {"LOCATION", Align::left, Elide::start}});
  std::size_t copies = 0;
  // Bundles are measured only for the Linux table, the only one with a SIZE column.
  const auto measured = linux ? measuredBundles(apps) : std::map<std::string, RemovalItem>();
  for (const auto& d : apps) {
    // A wrapped mobile application has no names of its own: show its wrapper's.
    const std::string name = d.app.linuxApplication        ? d.app.linuxApplication->name
                             : d.app.bundleNames.empty() ? d.app.bundles.front().url.deletingPathExtension().lastPathComponent()
                                                         : d.app.bundleNames.front().origin();
    // Only an application's first row shows its name and details; each further copy shows just its
    // location (and its size on Linux). copies counts every row.
    for (std::size_t i = 0; i < d.app.bundles.size(); ++i, ++copies) {
      const std::string location = display.show(d.app.bundles[i].url.path());
      if (linux) {
        const auto& bundle = d.app.bundles[i];
        std::string sizeText = "-";
        if (bundle.reportedSize) {
          sizeText = formatSize(*bundle.reportedSize);
        } else if (auto it = measured.find(bundle.url.path()); it != measured.end()) {
          // A measurement that could not read some folders is marked "(incomplete)".
          sizeText = formatSize(it->second.bytes) + (it->second.unreadable.empty() ? "" : " (incomplete)");
        }
        if (i == 0) {
          table.addRow({name, d.app.bundleID.origin(),
                        d.app.linuxApplication ? sourceText(*d.app.linuxApplication) : "-", sizeText, location});
        } else {
          table.addRow({"", "", "", sizeText, location});
        }
      } else if (i == 0) {
        table.addRow({name, d.app.bundleID.origin(), d.vendor, d.group.value_or("-"),
                      std::to_string(d.app.nestedBundleIDs.size()), location});
      } else {
        table.addRow({"", "", "", "", "", location});
      }
    }
  }
  // The first footer cell holds the application count. resize pads the row with empty cells so the
  // bundle count falls in the last column: 4 + 1 cells for Linux, 5 + 1 otherwise. For example, "3
  // applications … 4 bundles".
  std::vector<std::string> footer{std::to_string(apps.size()) + (apps.size() == 1 ? " application" : " applications")};
  footer.resize(linux ? 4 : 5);
  footer.push_back(std::to_string(copies) + (copies == 1 ? " bundle" : " bundles"));
  table.addFooter(footer);
  return writeOut(table.render());
}

int runApps(const CommonOptions& options) {
  // If the common options or the home folder cannot be applied, the command fails before any scan
  // starts.
  if (!applyCommonOptionsAndHome(options)) return kExitFailure;
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  // The steps run in order: scan, then group and sort, then add vendor, group and organisation.
  auto details = describe(installedApps(scanApplications(finder, *collector)));
  bool written = options.json ? printJson(details) : printTable(details, pathDisplayFor(options));
  return written ? kExitOK : kExitFailure;
}

struct AppFilesOptions {
  // The same object that `apps` fills, so options given on either side of `files` end up in one
  // place.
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

  // Each ID given is resolved against the scanned groups. The first unknown ID prints an error and
  // fails before any files are scanned.
  AppGroups chosen;
  for (const auto& id : options.ids) {
    auto groupID = findAppGroup(groups, id);
    if (!groupID) {
      printError("apps files", "no installed application has the identifier " + printableText(id));
      return kExitFailure;
    }
    chosen.insert(*groups.find(*groupID));
  }
  // With no IDs given, every group is scanned.
  if (options.ids.empty()) chosen = std::move(groups);

  finder->startScanAppFiles(chosen);
  collector->waitFor(collector->filesDone, "Collecting application files");
  // A sorted copy of the collector's sets, ordered by identifier with letter case ignored.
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
    // The && stops writing after the first line that fails.
    for (const auto& report : reports) written = written && writeLine(renderAppFileReport(report, display));
  }
  // Any unreadable folder is reported and makes the exit code a failure, even when all output was
  // written.
  const auto unreadable = unreadableOf(reports);
  reportSkippedFolders("apps files", unreadable, options.verbose);
  return written && unreadable.empty() ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("apps", [](CLI::App& app, Invocation& invocation) {
  // One set of options for `apps` and `apps files`, wherever they are given.
  auto options = std::make_shared<CommonOptions>();
  auto* command = app.add_subcommand(
      "apps", "List the installed applications grouped by bundle identifier (on Linux: by what installed them)");
  addCommonOptions(command, *options);
  addExamples(command, {"tidewell apps", "tidewell apps --json files com.example.editor"});

  auto filesOptions = std::make_shared<AppFilesOptions>();
  filesOptions->common = options;
  auto* files = command->add_subcommand("files", "List every file of the applications (all when no ID is given)");
  files->add_option("ID", filesOptions->ids, "Bundle identifiers of the applications")->type_name("ID");
  files->add_flag("-v,--verbose", filesOptions->verbose, "List every folder whose size could not be read in full");
  addCommonOptions(files, *options);
  addExamples(files, {"tidewell apps files com.example.editor", "tidewell apps files --json"});
  // `files` runs its own command and sets the exit code itself.
  files->callback([filesOptions, &invocation] { invocation.exitCode = runAppFiles(*filesOptions); });

  // CLI11's get_subcommands() lists the subcommands that were given, so `apps` runs its listing
  // only when `files` was not used.
  command->callback([command, options, &invocation] {
    if (command->get_subcommands().empty()) invocation.exitCode = runApps(*options);
  });
});

}  // namespace tw::cli
