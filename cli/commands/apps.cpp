// tidewell apps: the installed applications, grouped by bundle identifier, with their
// bundles, nested identifiers, vendor, product group and organisation.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/progress_line.h"
#include "cli/support/table.h"
#include "core/apps/app_group_manager.h"
#include "core/apps/installed_apps.h"
#include "core/apps/public_suffix_list.h"
#include "core/rules/rule_manager.h"

namespace tw::cli {
namespace {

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
  std::vector<InstalledApp> apps;
  {
    ProgressLine progress;
    progress.update("Looking for applications…");
    apps = installedApplications();
  }
  auto details = describe(std::move(apps));
  if (options.json) printJson(details);
  else printTable(details);
  return kExitOK;
}

}  // namespace

TW_CLI_COMMAND("apps", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<CommonOptions>();
  auto* command = app.add_subcommand("apps", "List the installed applications grouped by bundle identifier");
  addCommonOptions(command, *options);
  // Other commands may attach subcommands to "apps" ("apps files"); then they run instead.
  command->callback([command, options, &invocation] {
    if (command->get_subcommands().empty()) invocation.exitCode = runApps(*options);
  });
});

}  // namespace tw::cli
