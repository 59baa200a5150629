// tidewell uninstall: the whole uninstall road for the chosen applications. Scans
// their bundles and files, runs their vendors' uninstall steps from the script
// catalogue, removes everything through the removal job and reports freed bytes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/support/app_file_report.h"
#include "cli/support/app_scan_collector.h"
#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/removal_session.h"
#include "cli/support/table.h"
#include "core/removal/uninstall_scripts_manager.h"
#include "platform/byte_count_formatter.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

struct UninstallOptions {
  CommonOptions common;
  std::vector<std::string> ids;
  bool trash = false;
  bool dryRun = false;
  bool yes = false;
};

struct Plan {
  std::string id;
  std::vector<RemovalItem> items;
  const UninstallScript* catalogue = nullptr;
};

bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Bundles first, then files; a path inside another chosen path is removed with it.
std::vector<RemovalItem> itemsOf(const AppFileSet& set) {
  std::vector<std::string> paths;
  for (const auto& app : set.apps) paths.push_back(app.url().path());
  for (const auto& file : set.files) paths.push_back(file.url().path());
  std::vector<RemovalItem> items;
  for (const auto& path : paths) {
    bool covered = false;
    for (const auto& other : paths) covered |= isInside(path, other);
    for (const auto& item : items) covered |= item.path == path;
    if (!covered) items.push_back({path, allocatedSize(path)});
  }
  return items;
}

nlohmann::ordered_json planJSON(const std::vector<Plan>& plans, bool runCommands) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& plan : plans) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : plan.items) items.push_back({{"path", item.path}, {"bytes", item.bytes}});
    nlohmann::ordered_json entry = {{"id", plan.id}, {"items", items}};
    if (plan.catalogue && runCommands) {
      if (plan.catalogue->uninstallerScript) entry["uninstaller"] = *plan.catalogue->uninstallerScript;
      if (plan.catalogue->scriptString) entry["rootCommand"] = *plan.catalogue->scriptString;
    }
    list.push_back(entry);
  }
  return list;
}

int runUninstall(const UninstallOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  // Vendor commands act on the running system, never on a prepared tree.
  const bool runCommands = platform::Locations::isLiveRoot();
  auto collector = std::make_shared<AppScanCollector>();
  auto finder = AppFileFinder::make();
  finder->delegate = collector;
  finder->scan();
  collector->waitFor(collector->appsDone, "Looking for applications");

  AppGroups chosen;
  for (const auto& id : options.ids) {
    auto group = collector->groups.find(CaseInsensitiveString(id));
    if (group == collector->groups.end()) {
      std::fprintf(stderr, "tidewell uninstall: no installed application has the identifier %s\n",
                   printableText(id).c_str());
      return kExitUsage;
    }
    chosen.insert(*group);
  }
  finder->startScanAppFiles(chosen);
  collector->waitFor(collector->filesDone, "Collecting application files");

  const auto& catalogue = UninstallScriptsManager::shared().uninstallScripts;
  std::vector<Plan> plans;
  for (const auto& [id, set] : collector->fileSets) {
    Plan plan{id, itemsOf(set), nullptr};
    if (auto entry = catalogue.find(CaseInsensitiveString(id)); entry != catalogue.end()) plan.catalogue = &entry->second;
    plans.push_back(std::move(plan));
  }
  std::sort(plans.begin(), plans.end(),
            [](const Plan& a, const Plan& b) { return CaseInsensitiveString(a.id) < CaseInsensitiveString(b.id); });

  std::int64_t total = 0;
  std::size_t count = 0;
  for (const auto& plan : plans) {
    for (const auto& item : plan.items) total += item.bytes, ++count;
  }
  const RemovalMode mode = options.trash ? RemovalMode::trash : RemovalMode::remove;

  if (options.dryRun) {
    if (options.common.json) {
      std::printf("%s\n", dumpJSON({{"dryRun", true}, {"apps", planJSON(plans, runCommands)}, {"bytes", total}}).c_str());
      return kExitOK;
    }
    for (const auto& plan : plans) {
      std::printf("%s\n", printableText(plan.id).c_str());
      for (const auto& item : plan.items) {
        std::printf("  would %s %s (%s)\n", options.trash ? "trash" : "remove", printableText(item.path).c_str(),
                    platform::formatByteCount(item.bytes).c_str());
      }
      if (plan.catalogue && plan.catalogue->uninstallerScript) {
        std::printf("  %s the vendor's uninstaller: %s\n", runCommands ? "would run" : "would skip (prepared root)",
                    printableText(*plan.catalogue->uninstallerScript).c_str());
      }
      if (plan.catalogue && plan.catalogue->scriptString) {
        std::printf("  %s as root: %s\n", runCommands ? "would run" : "would skip (prepared root)",
                    printableText(*plan.catalogue->scriptString).c_str());
      }
    }
    std::printf("\n%zu item%s, %s\n", count, count == 1 ? "" : "s", platform::formatByteCount(total).c_str());
    return kExitOK;
  }

  if (!options.yes) {
    if (!isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "tidewell uninstall: not removing anything without --yes (standard input is not a terminal)\n");
      return kExitUsage;
    }
    std::string question = "Uninstall " + std::to_string(plans.size()) +
                           (plans.size() == 1 ? " application" : " applications") + ", " + std::to_string(count) +
                           (count == 1 ? " item (" : " items (") + platform::formatByteCount(total) + ")" +
                           (options.trash ? " to the Trash?" : "?");
    if (!confirm(question)) {
      std::fprintf(stderr, "Nothing removed.\n");
      return kExitFailure;
    }
  }

  AppInfos appInfos;
  std::map<std::string, std::int64_t> sizes;
  for (const auto& plan : plans) {
    auto& paths = appInfos[CaseInsensitiveString(plan.id)];
    for (const auto& item : plan.items) {
      paths.push_back(item.path);
      sizes[item.path] = item.bytes;
    }
  }
  std::vector<std::string> paths, rootCommands;
  auto collect = [&](bool, std::vector<std::string> p, std::vector<std::string> commands) {
    paths = std::move(p);
    rootCommands = std::move(commands);
  };
  if (runCommands) {
    uninstallApp(appInfos, collect);
  } else {
    uninstallApp(UninstallScriptsManager::fromXML(""), appInfos, collect);
  }
  std::vector<RemovalItem> items;
  for (const auto& path : paths) items.push_back({path, sizes[path]});

  RemovalSummary summary = runRemoval(items, rootCommands, mode);
  if (options.common.json) std::printf("%s\n", dumpJSON(removalSummaryJSON(summary, mode)).c_str());
  else printRemovalSummary(summary, mode);
  if (std::fflush(stdout) != 0) return kExitFailure;
  return summary.anyFailed() ? kExitFailure : kExitOK;
}

}  // namespace

TW_CLI_COMMAND("uninstall", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<UninstallOptions>();
  CLI::App* command = app.add_subcommand("uninstall", "Uninstall applications: their bundles, files and vendor steps");
  command->add_option("ID", options->ids, "Bundle identifiers of the applications")->required();
  command->add_flag("--trash", options->trash, "Move to the Trash instead of removing");
  command->add_flag("--dry-run", options->dryRun, "Show what would be done, do nothing");
  command->add_flag("-y,--yes", options->yes, "Do not ask for confirmation");
  addCommonOptions(command, options->common);
  command->callback([options, &invocation] { invocation.exitCode = runUninstall(*options); });
});

}  // namespace tw::cli
