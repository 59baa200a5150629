// tidewell uninstall: the whole uninstall road for the chosen applications. Scans
// their bundles and files, runs their vendors' uninstall steps from the script
// catalogue, removes everything through the removal job and reports freed bytes. On a
// Linux system an application goes through what installed it (apt-get, flatpak, snap)
// before its files go through the removal job.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/support/table.h"
#include "core/apps/linux_app_bundle.h"
#include "core/removal/uninstall_scripts_manager.h"
#include "platform/linux/package_removal.h"
#include "platform/linux/system_tree.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// trash and remove cannot both be set, because the flags exclude each other. When neither is set,
// the removal mode follows the platform.
struct UninstallOptions {
  CommonOptions common;
  std::vector<std::string> ids;
  bool trash = false;
  bool remove = false;
  bool dryRun = false;
  bool yes = false;
  bool verbose = false;
};

// Everything about removing one chosen application, built in runUninstall and later reported by
// vendorStepsJSON and printVendorSteps.
struct Plan {
  std::string id;
  std::vector<RemovalItem> items;
  // Points into the shared uninstall script catalogue, or stays null when the catalogue has no
  // entry for this identifier.
  const UninstallScript* catalogue = nullptr;
  // What other installed applications use too: left where it is.
  std::vector<RemovalItem> kept = {};
  // On a Linux system: what installed the application, and how it goes.
  std::optional<platform::PackageRemoval> packageRemoval;
  // The package manager's name, set only together with packageRemoval.
  std::string source;
  std::vector<std::pair<std::string, std::string>> claimed;  // files another application claims too, and which
};

// Tests for a strict descendant: "/a/b/c" is inside "/a/b", but "/a/bc" is not, since the next
// character must be '/', and "/a/b" is not inside itself.
bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Bundles first, then files; a path inside another chosen path is removed with it.
// `bundlePaths` are the bundle files the removal job takes (all bundles on a macOS
// volume; on a Linux system only those no package manager removes).
std::vector<std::string> pathsOf(const std::vector<std::string>& bundlePaths, const AppFileSet& set) {
  std::vector<std::string> paths = bundlePaths;
  for (const auto& file : set.files) paths.push_back(file.url().path());
  std::vector<std::string> chosen;
  for (const auto& path : paths) {
    // A repeated path is covered by its first copy in chosen. Nesting is checked against all
    // paths, not only chosen ones, so order does not matter. Given "/x/App", "/x/App/f" and
    // "/x/App" again, only "/x/App" is kept.
    bool covered = std::find(chosen.begin(), chosen.end(), path) != chosen.end();
    for (const auto& other : paths) covered |= isInside(path, other);
    if (!covered) chosen.push_back(path);
  }
  return chosen;
}

// The vendor steps of each plan and what it keeps, in the JSON document and for people.
Json vendorStepsJSON(const std::vector<Plan>& plans, bool runCommands) {
  // The size sums the items' bytes, which at report time are the measured entries put in by
  // runUninstall.
  Json list = Json::array();
  for (const auto& plan : plans) {
    std::int64_t size = 0;
    for (const auto& item : plan.items) size += item.bytes;
    Json entry = {{"id", plan.id}, {"items", plan.items.size()}, {"size", size}};
    Json kept = Json::array();
    for (const auto& item : plan.kept) kept.push_back(itemJSON(item.path, item.bytes, item.type));
    // The JSON key "shared" holds the plan's kept files, and the key "kept" holds the files
    // another application claims.
    entry["shared"] = std::move(kept);
    if (!plan.claimed.empty()) {
      Json kept = Json::array();
      for (const auto& [path, other] : plan.claimed) kept.push_back({{"path", path}, {"usedBy", other}});
      entry["kept"] = std::move(kept);
    }
    if (plan.packageRemoval) {
      entry["source"] = plan.source;
      Json commands = Json::array();
      for (const auto& argv : plan.packageRemoval->commands) commands.push_back(argv);
      // The key name tells a reader whether the package commands will run ("commands") or not on a
      // prepared root ("skippedCommands").
      entry[runCommands ? "commands" : "skippedCommands"] = std::move(commands);
      if (plan.packageRemoval->refusal) entry["refusal"] = *plan.packageRemoval->refusal;
    }
    // The catalogue's vendor steps appear in JSON only on the live system, while the text form
    // prints them either way with the matching action word.
    if (plan.catalogue && runCommands) {
      if (plan.catalogue->uninstallerScript) entry["uninstaller"] = *plan.catalogue->uninstallerScript;
      if (plan.catalogue->scriptString) entry["rootCommand"] = *plan.catalogue->scriptString;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

bool printVendorSteps(const std::vector<Plan>& plans, bool runCommands, const PathDisplay& display) {
  bool written = true;
  for (const auto& plan : plans) {
    for (const auto& item : plan.kept) {
      written = written && writeLine(printableText(plan.id) + ": would keep " + display.show(item.path) +
                                     " (shared with other installed applications)");
    }
    // The same action wording is used for package commands and catalogue steps.
    const char* action = runCommands ? "would run" : "would skip (prepared root)";
    if (plan.packageRemoval) {
      for (const auto& argv : plan.packageRemoval->commands) {
        written = written && writeLine(printableText(plan.id) + " (" + plan.source + "): " + action + ": " +
                                       printableText(platform::commandLine(argv)));
      }
    }
    for (const auto& [path, other] : plan.claimed) {
      written = written && writeLine(printableText(plan.id) + ": would keep " + printableText(display.show(path)) +
                                     " (" + printableText(other) + " uses it too)");
    }
    if (!plan.catalogue) continue;
    if (plan.catalogue->uninstallerScript) {
      written = written && writeLine(printableText(plan.id) + ": " + action + " the vendor's uninstaller: " +
                                     printableText(*plan.catalogue->uninstallerScript));
    }
    if (plan.catalogue->scriptString) {
      written = written && writeLine(printableText(plan.id) + ": " + action + " as root: " +
                                     printableText(*plan.catalogue->scriptString));
    }
  }
  return written;
}

int runUninstall(const UninstallOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  // Vendor commands act on the running system, never on a prepared tree.
  const bool runCommands = platform::Locations::isLiveRoot();
  const PathDisplay display = pathDisplayFor(options.common);
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  finder->scan();
  // waitFor blocks until the scan flags that applications are done, showing the given progress
  // text.
  collector->waitFor(collector->appsDone, "Looking for applications");

  AppGroups chosen;
  for (const auto& id : options.ids) {
    // One unknown identifier stops the whole command with the usage code before any file scan.
    auto groupID = findAppGroup(collector->groups, id);
    if (!groupID) {
      printError("uninstall", "no installed application has the identifier " + printableText(id) +
                                  " (see: tidewell apps)");
      return kExitUsage;
    }
    chosen.insert(*collector->groups.find(*groupID));
  }
  // On a Linux system every application's files are looked for: what another installed
  // application claims as well stays (a program and its sibling of one suite may share
  // a folder).
  const bool linux = platform::isLinuxSystem();
  // On Linux, every group's files are scanned so that paths claimed by other applications can be
  // found. Elsewhere only the chosen groups are scanned.
  finder->startScanAppFiles(linux ? collector->groups : chosen);
  collector->waitFor(collector->filesDone, "Collecting application files");
  std::map<std::string, std::string> claimedByOthers;  // path -> another application claiming it
  if (linux) {
    for (const auto& [id, set] : collector->fileSets) {
      if (chosen.count(CaseInsensitiveString(id))) continue;
      // emplace keeps the first application that claims a path, and that is the one named as its
      // other user.
      for (const auto& file : set.files) claimedByOthers.emplace(file.url().path(), id);
    }
    // Once the claims are recorded, only the chosen applications' file sets stay for planning.
    std::erase_if(collector->fileSets, [&](const auto& entry) { return !chosen.count(CaseInsensitiveString(entry.first)); });
  }

  // Every path measured in one run, so a file shared by two applications counts once.
  const auto& catalogue = UninstallScriptsManager::shared().uninstallScripts;
  std::vector<Plan> plans;
  std::vector<std::string> paths;
  bool refused = false;
  for (auto& [id, set] : collector->fileSets) {
    Plan plan{id, {}, nullptr, {}, std::nullopt, {}, {}};
    // Files another application claims leave the set before pathsOf runs, so they are neither
    // measured nor removed. They are only listed as kept.
    std::erase_if(set.files, [&](const AppFile& file) {
      auto other = claimedByOthers.find(file.url().path());
      if (other == claimedByOthers.end()) return false;
      plan.claimed.emplace_back(file.url().path(), other->second);
      return true;
    });
    const LinuxAppBundle* linuxBundle = nullptr;
    // If a group holds several Linux bundles, the last one found decides the package removal.
    for (const auto& bundle : chosen[CaseInsensitiveString(id)]) {
      if (const auto* found = dynamic_cast<const LinuxAppBundle*>(bundle.get())) linuxBundle = found;
    }
    std::vector<std::string> bundlePaths;
    if (linuxBundle) {
      // What its package manager installed goes through that manager.
      plan.packageRemoval = platform::packageRemoval(*linuxBundle->system(), linuxBundle->application(), ::geteuid() == 0);
      plan.source = std::string(platform::packageManagerName(linuxBundle->application().manager));
      // Only the paths that packageRemoval hands back go through the removal job as bundles. The
      // package manager removes the rest.
      bundlePaths = plan.packageRemoval->paths;
      // A refusal does not stop the loop, so every refused application gets named. The command
      // then fails before anything is measured.
      if (plan.packageRemoval->refusal) {
        printError("uninstall", "not uninstalling " + printableText(id) + ": " + printableText(*plan.packageRemoval->refusal));
        refused = true;
      }
    } else {
      for (const auto& app : set.apps) bundlePaths.push_back(app.url().path());
    }
    for (auto& path : pathsOf(bundlePaths, set)) {
      plan.items.push_back({path});
      paths.push_back(path);
    }
    for (const auto& file : set.sharedFiles) {
      plan.kept.push_back({file.url().path(), file.size(), itemTypeOf(file.url().path())});
    }
    // The catalogue is looked up with the identifier compared without regard to case.
    if (auto entry = catalogue.find(CaseInsensitiveString(id)); entry != catalogue.end()) plan.catalogue = &entry->second;
    plans.push_back(std::move(plan));
  }
  if (refused) return kExitFailure;
  std::vector<RemovalItem> measured;
  {
    ProgressLine progress;
    // All plans' paths are measured in one run, so a file shared between two plans counts once.
    measured = measureRemovalItems(paths, progress);
  }
  std::map<std::string, RemovalItem> byPath;
  for (auto& item : measured) byPath[item.path] = item;
  for (auto& plan : plans) {
    for (auto& item : plan.items) {
      // Each plan item is replaced by its measured entry and then tagged with its application's
      // identifier.
      item = byPath[item.path];
      item.extra["app"] = plan.id;
    }
  }
  // Plans are ordered by identifier without regard to case, so output order does not depend on the
  // scan.
  std::sort(plans.begin(), plans.end(),
            [](const Plan& a, const Plan& b) { return CaseInsensitiveString(a.id) < CaseInsensitiveString(b.id); });

  // A Linux desktop's files go to the Trash unless asked otherwise.
  const RemovalMode mode = options.trash || (linux && !options.remove) ? RemovalMode::trash : RemovalMode::remove;
  std::vector<RemovalItem> planItems;
  for (const auto& plan : plans) planItems.insert(planItems.end(), plan.items.begin(), plan.items.end());
  // The planned summary covers every plan, including ones whose package removal may fail later.
  RemovalSummary planned = plannedRemoval(planItems, mode);

  // report succeeds only if the output was written, nothing failed, and the summary is complete.
  // An incomplete summary is also reported on the error stream.
  auto report = [&](const RemovalSummary& summary) {
    bool written;
    if (options.common.json) {
      Json out = removalSummaryJSON(summary);
      out["apps"] = vendorStepsJSON(plans, runCommands);
      written = printJSON(out);
    } else {
      written = printRemovalSummary(summary, display, "uninstall");
    }
    if (!summary.complete()) reportIncomplete("uninstall", summary, options.verbose);
    return written && !summary.anyFailed() && summary.complete() ? kExitOK : kExitFailure;
  };
  // In a dry run, text output lists the vendor steps before the summary, while JSON carries them
  // in "apps".
  if (options.dryRun) {
    if (!options.common.json && !printVendorSteps(plans, runCommands, display)) return kExitFailure;
    return report(planned);
  }

  if (!options.yes) {
    // Without --yes the command must ask, so it refuses when it cannot ask at a terminal.
    if (!isatty(STDIN_FILENO)) {
      printError("uninstall", "not removing anything without --yes (standard input is not a terminal)");
      return kExitUsage;
    }
    const std::string what = countText(plans.size(), "application", "applications") + ", " +
                             countText(planItems.size(), "item", "items");
    std::string question = removalQuestion(planned, what);
    // The question's first word is replaced by "Uninstall". If the question has no space, find
    // gives npos and the whole question is replaced.
    question.replace(0, question.find(' '), "Uninstall");
    if (!confirm(question)) {
      printError("uninstall", "nothing removed");
      return kExitFailure;
    }
  }

  // What installed each Linux application removes it first; when that fails, its
  // files stay where they are.
  bool managerFailed = false;
  std::vector<Plan> removable;
  for (auto& plan : plans) {
    // Package managers run only on the live system. A failed removal drops that plan, so its files
    // are not touched, and the other plans go on.
    if (plan.packageRemoval && runCommands) {
      if (auto failure = platform::runPackageRemoval(*plan.packageRemoval)) {
        printError("uninstall", printableText(plan.id) + ": " + printableText(*failure) + "; its files stay");
        managerFailed = true;
        continue;
      }
    }
    removable.push_back(std::move(plan));
  }
  // From here on, plans holds only the applications whose files will go through the removal job.
  plans = std::move(removable);

  // The identifiers and paths handed to uninstallApp come only from the plans that remain.
  AppInfos appInfos;
  for (const auto& plan : plans) {
    auto& appPaths = appInfos[CaseInsensitiveString(plan.id)];
    for (const auto& item : plan.items) appPaths.push_back(item.path);
  }
  std::vector<std::string> toRemove, rootCommands;
  // The callback keeps the paths to remove and the commands to run as root, and ignores its first
  // argument.
  auto collect = [&](bool, std::vector<std::string> p, std::vector<std::string> commands) {
    toRemove = std::move(p);
    rootCommands = std::move(commands);
  };
  // On a prepared root, uninstallApp gets a catalogue from UninstallScriptsManager::fromXML
  // instead of the shared one used on the live system.
  if (runCommands) {
    uninstallApp(appInfos, collect);
  } else {
    uninstallApp(UninstallScriptsManager::fromXML(""), appInfos, collect);
  }
  std::vector<RemovalItem> items;
  for (const auto& path : toRemove) {
    auto it = byPath.find(path);
    // A path uninstallApp adds that was not measured goes in with zero bytes and its type.
    items.push_back(it != byPath.end() ? it->second : RemovalItem{path, 0, itemTypeOf(path)});
  }
  const int exitCode = report(runRemoval(items, rootCommands, mode));
  // A failed package removal makes the command fail even when the removal job succeeded.
  return managerFailed ? kExitFailure : exitCode;
}

}  // namespace

TW_CLI_COMMAND("uninstall", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<UninstallOptions>();
  CLI::App* command = app.add_subcommand("uninstall", "Uninstall applications: their bundles, files and vendor steps");
  command->add_option("ID", options->ids, "Bundle identifiers of the applications (see: tidewell apps)")
      ->required()
      ->type_name("ID");
  // The flag is kept so that --delete can exclude it.
  auto* trash = command->add_flag("--trash", options->trash, "Move to the Trash instead of removing (the default on Linux)");
  command->add_flag("--delete", options->remove, "Remove instead of moving to the Trash (the default on a macOS volume)")
      ->excludes(trash);
  command->add_flag("--dry-run", options->dryRun, "Show what would be done and the space it frees; do nothing");
  command->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
  command->add_flag("-v,--verbose", options->verbose, "List the folders whose size could not be read in full");
  addCommonOptions(command, options->common);
  addExamples(command, {"tidewell uninstall --dry-run com.example.editor",
                        "tidewell uninstall --trash com.example.editor com.example.viewer"});
  command->callback([options, &invocation] { invocation.exitCode = runUninstall(*options); });
});

}  // namespace tw::cli
