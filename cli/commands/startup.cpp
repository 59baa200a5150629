// tidewell startup: what starts at login or boot, and switching one item on or off.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/table.h"
#include "core/startup/launch_items_finder.h"
#include "platform/dispatch.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

struct StartupOptions {
  CommonOptions common;
  std::string label;
};

// Collects one search's results for the command.
class Collector final : public LaunchItemsFinderDelegate {
 public:
  void didFindLaunchItems(const std::vector<LaunchItem>& found) override {
    std::lock_guard lock(_mutex);
    items = found;
    done = true;
  }
  void didFindSpecialLoginItems(const std::vector<LaunchItem>&) override {}
  void didLeaveOutSources(const std::vector<std::string>& found) override {
    std::lock_guard lock(_mutex);
    notes = found;
  }
  std::vector<LaunchItem> items;
  std::vector<std::string> notes;
  std::atomic<bool> done{false};

 private:
  std::mutex _mutex;
};

std::shared_ptr<Collector> findAll() {
  auto collector = std::make_shared<Collector>();
  auto finder = makeLaunchItemsFinder(collector);
  finder->findItems();
  while (!collector->done.load()) {
    platform::MainQueue::runUntil([&] { return collector->done.load(); }, platform::seconds(1));
  }
  return collector;
}

nlohmann::json itemJSON(const LaunchItem& item) {
  return {{"kind", launchItemKindName(item.itemType.kind)},
          {"label", item.label()},
          {"bundleId", item.bundleId()},
          {"path", item.url.path()},
          {"enabled", item.isAutoStartEnabled()}};
}

// Why a launchd change cannot work here: its tool is not installed.
std::string missingToolHint(const LaunchItem& item) {
  using Kind = LaunchItemType::Kind;
  const Kind kind = item.itemType.kind;
  const bool launchd = kind == Kind::userAgent || kind == Kind::globalAgent || kind == Kind::globalDaemon ||
                       (kind == Kind::appLoginItem && item.itemType.itemInfo && item.itemType.itemInfo->loginItemBundle);
  const std::string tool = platform::SystemPrograms::path("launchctl");
  if (launchd && ::access(tool.c_str(), X_OK) != 0) return " (" + tool + " is not installed here)";
  return {};
}

int list(const StartupOptions& options) {
  if (!applyCommonOptions(options.common)) return kExitUsage;
  auto found = findAll();
  if (options.common.json) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : found->items) items.push_back(itemJSON(item));
    std::printf("%s\n", nlohmann::json({{"items", items}, {"notes", found->notes}}).dump(2).c_str());
    return kExitOK;
  }
  for (const auto& note : found->notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (found->items.empty()) {
    std::printf("No startup items found.\n");
    return kExitOK;
  }
  Table table({{"STATE"}, {"KIND"}, {"LABEL"}, {"PATH"}});
  for (const auto& item : found->items) {
    table.addRow({item.isAutoStartEnabled() ? "on" : "off", launchItemKindName(item.itemType.kind),
                  item.label().empty() ? "-" : item.label(), item.url.path()});
  }
  table.print(stdout);
  return kExitOK;
}

int change(const StartupOptions& options, bool wanted) {
  if (!applyCommonOptions(options.common)) return kExitUsage;
  auto found = findAll();
  std::vector<LaunchItem*> matches;
  for (auto& item : found->items) {
    if (item.label() == options.label || item.url.path() == options.label ||
        (!item.bundleId().empty() && item.bundleId() == options.label)) {
      matches.push_back(&item);
    }
  }
  if (matches.empty()) {
    std::fprintf(stderr, "tidewell startup: no startup item named %s (see: tidewell startup)\n",
                 printableText(options.label).c_str());
    return kExitFailure;
  }
  bool ok = true;
  nlohmann::json results = nlohmann::json::array();
  for (LaunchItem* item : matches) {
    const bool before = item->isAutoStartEnabled();
    const bool requested = item->setAutoStartEnabled(wanted);
    LaunchItem::waitForPendingChanges();
    const bool now = item->isAutoStartEnabled();
    const bool succeeded = now == wanted;
    ok = ok && succeeded;
    if (options.common.json) {
      auto entry = itemJSON(*item);
      entry["changed"] = requested && before != now;
      entry["ok"] = succeeded;
      results.push_back(entry);
    } else if (!succeeded) {
      std::fprintf(stderr, "tidewell startup: %s %s could not be switched %s%s\n", launchItemKindName(item->itemType.kind),
                   printableText(item->url.path()).c_str(), wanted ? "on" : "off", missingToolHint(*item).c_str());
    } else {
      std::printf("%s %s: %s%s\n", launchItemKindName(item->itemType.kind), printableText(item->label()).c_str(),
                  now ? "on" : "off", before == now ? " (unchanged)" : "");
    }
  }
  if (options.common.json) std::printf("%s\n", nlohmann::json({{"items", results}}).dump(2).c_str());
  return ok ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("startup", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<StartupOptions>();
  auto* command = app.add_subcommand("startup", "List startup items (login items, agents, daemons, autostart, units)");
  addCommonOptions(command, options->common);
  for (const bool wanted : {true, false}) {
    auto* sub = command->add_subcommand(wanted ? "enable" : "disable",
                                        wanted ? "Switch a startup item on" : "Switch a startup item off");
    sub->add_option("LABEL", options->label, "The item's label, bundle identifier, file name or path")->required();
    addCommonOptions(sub, options->common);
    sub->callback([options, &invocation, wanted] { invocation.exitCode = change(*options, wanted); });
  }
  command->callback([options, command, &invocation] {
    if (command->get_subcommands().empty()) invocation.exitCode = list(*options);
  });
});

}  // namespace tw::cli
