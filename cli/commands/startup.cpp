// tidewell startup: what starts at login or boot, and switching one item on or off.
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "cli/support/command.h"
#include "cli/support/disk_measure.h"
#include "cli/support/home_folder.h"
#include "cli/support/json_output.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/table.h"
#include "core/startup/launch_items_finder.h"
#include "platform/dispatch.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// One options object serves the startup command and both of its subcommands. The label is read
// only by enable and disable.
struct StartupOptions {
  CommonOptions common;
  std::string label;
};

// Collects one search's results for the command.
class Collector final : public LaunchItemsFinderDelegate {
 public:
  // The found items replace any earlier ones rather than being added to them. The done flag is set
  // under the lock after the items are stored, so once findAll sees done, the items are in place.
  // The flag is atomic because findAll polls it without taking the lock.
  void didFindLaunchItems(const std::vector<LaunchItem>& found) override {
    std::lock_guard lock(_mutex);
    items = found;
    done = true;
  }
  // Special login items are not used by this command, so they are dropped.
  void didFindSpecialLoginItems(const std::vector<LaunchItem>&) override {}
  // These are the names of sources the search left out. list prints them as notes, on the error
  // stream or inside the JSON document.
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

// Blocks until the search reports its items. It drives MainQueue::runUntil in rounds of at most
// one second, and the outer loop starts another round whenever a round ends on time rather than on
// the done flag.
std::shared_ptr<Collector> findAll() {
  auto collector = std::make_shared<Collector>();
  auto finder = makeLaunchItemsFinder(collector);
  finder->findItems();
  while (!collector->done.load()) {
    platform::MainQueue::runUntil([&] { return collector->done.load(); }, platform::seconds(1));
  }
  return collector;
}

// A startup item in the shared item shape, with what makes it a startup item.
Json startupItemJSON(const LaunchItem& item, std::int64_t size) {
  // The item's file path is both the shared item's path and what its type is worked out from.
  const std::string path = item.url.path();
  Item shared{path, size, itemTypeOf(path)};
  shared.extra["kind"] = launchItemKindName(item.itemType.kind);
  shared.extra["label"] = item.label();
  shared.extra["bundleId"] = item.bundleId();
  shared.extra["enabled"] = item.isAutoStartEnabled();
  return itemJSON(shared);
}

// The room each item's file takes, as `size` measures it.
std::vector<std::int64_t> sizesOf(const std::vector<LaunchItem>& items) {
  // list pairs sizes[i] with items[i], so the result must hold one entry per path in the order of
  // the items.
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.url.path());
  std::vector<std::int64_t> sizes;
  for (const auto& m : DiskMeasure(SizeMeasure::allocated).measureAll(paths)) sizes.push_back(m.bytes);
  return sizes;
}

// Why a launchd change cannot work here: its tool is not installed.
std::string missingToolHint(const LaunchItem& item) {
  using Kind = LaunchItemType::Kind;
  const Kind kind = item.itemType.kind;
  // Only user agents, global agents, global daemons and application login items that carry a login
  // item bundle count as launchd items. A hint is added only for these, and only when the
  // launchctl path is not executable.
  const bool launchd = kind == Kind::userAgent || kind == Kind::globalAgent || kind == Kind::globalDaemon ||
                       (kind == Kind::appLoginItem && item.itemType.itemInfo && item.itemType.itemInfo->loginItemBundle);
  const std::string tool = platform::SystemPrograms::path("launchctl");
  if (launchd && ::access(tool.c_str(), X_OK) != 0) return " (" + tool + " is not installed here)";
  return {};
}

int list(const StartupOptions& options) {
  // Failing common options give the usage exit code, not the general failure code.
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  auto found = findAll();
  if (options.common.json) {
    Json items = Json::array();
    const auto sizes = sizesOf(found->items);
    for (std::size_t i = 0; i < found->items.size(); ++i) items.push_back(startupItemJSON(found->items[i], sizes[i]));
    // In JSON mode the notes go inside the document rather than to the error stream.
    return printJSON({{"items", items}, {"notes", found->notes}}) ? kExitOK : kExitFailure;
  }
  for (const auto& note : found->notes) printError("startup", "note: " + printableText(note));
  if (found->items.empty()) return writeLine("No startup items found.") ? kExitOK : kExitFailure;
  const PathDisplay display = pathDisplayFor(options.common);
  // The label is cut at its end, and the path at its start, so that the file name at the end of a
  // path stays visible.
  Table table({{"STATE"}, {"KIND"}, {"LABEL", Align::left, Elide::end}, {"PATH", Align::left, Elide::start}});
  for (const auto& item : found->items) {
    table.addRow({item.isAutoStartEnabled() ? "on" : "off", launchItemKindName(item.itemType.kind),
                  item.label().empty() ? "-" : item.label(), display.show(item.url.path())});
  }
  return writeOut(table.render()) ? kExitOK : kExitFailure;
}

int change(const StartupOptions& options, bool wanted) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitUsage;
  auto found = findAll();
  std::vector<LaunchItem*> matches;
  for (auto& item : found->items) {
    // An item matches by label, by full path, or by bundle identifier. An empty bundle identifier
    // is excluded, so an empty LABEL does not match every item that has none.
    if (item.label() == options.label || item.url.path() == options.label ||
        (!item.bundleId().empty() && item.bundleId() == options.label)) {
      matches.push_back(&item);
    }
  }
  if (matches.empty()) {
    printError("startup", "no startup item named " + printableText(options.label) + " (see: tidewell startup)");
    return kExitFailure;
  }
  // A label two items share (a user and a system unit of one name, two agents with one
  // Label) says not which is meant: none is switched, and the paths that tell them apart
  // are listed.
  if (matches.size() > 1) {
    std::string message = printableText(options.label) + " names " + std::to_string(matches.size()) +
                          " startup items, so none was switched; give the path of the one meant:";
    for (const LaunchItem* item : matches) {
      message += "\n  " + std::string(launchItemKindName(item->itemType.kind)) + " " + printableText(item->url.path());
    }
    printError("startup", message);
    return kExitFailure;
  }
  bool ok = true;
  bool written = true;
  Json results = Json::array();
  // Because of the check above, this loop handles exactly one match.
  for (LaunchItem* item : matches) {
    const bool before = item->isAutoStartEnabled();
    const bool requested = item->setAutoStartEnabled(wanted);
    // Success is judged by re-reading the state after pending changes finish, not by what
    // setAutoStartEnabled returned.
    LaunchItem::waitForPendingChanges();
    const bool now = item->isAutoStartEnabled();
    const bool succeeded = now == wanted;
    ok = ok && succeeded;
    if (options.common.json) {
      auto entry = startupItemJSON(*item, sizesOf({*item}).front());
      // "changed" is true only when the request was accepted and the state moved. For example,
      // enabling an item that is already on gives changed false and ok true.
      entry["changed"] = requested && before != now;
      entry["ok"] = succeeded;
      results.push_back(entry);
    } else if (!succeeded) {
      printError("startup", std::string(launchItemKindName(item->itemType.kind)) + " " +
                                printableText(item->url.path()) + " could not be switched " + (wanted ? "on" : "off") +
                                missingToolHint(*item));
    } else {
      // Because of the short-circuit, once one line fails to write, no further lines are
      // attempted, and the exit code is failure.
      written = written && writeLine(std::string(launchItemKindName(item->itemType.kind)) + " " +
                                     printableText(item->label()) + ": " + (now ? "on" : "off") +
                                     (before == now ? " (unchanged)" : ""));
    }
  }
  // The JSON document is printed once, after every switch has been tried.
  if (options.common.json) written = printJSON({{"items", results}});
  return ok && written ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("startup", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<StartupOptions>();
  auto* command = app.add_subcommand("startup", "List startup items (login items, agents, daemons, autostart, units)");
  addCommonOptions(command, options->common);
  addExamples(command, {"tidewell startup", "tidewell startup --json", "tidewell startup disable com.example.agent"});
  // The enable and disable subcommands are built from one template and differ only in the wanted
  // state that their callbacks pass to change.
  for (const bool wanted : {true, false}) {
    auto* sub = command->add_subcommand(wanted ? "enable" : "disable",
                                        wanted ? "Switch a startup item on" : "Switch a startup item off");
    sub->add_option("LABEL", options->label, "The item's label, bundle identifier, file name or path")
        ->required()
        ->type_name("LABEL");
    addCommonOptions(sub, options->common);
    addExamples(sub, {std::string("tidewell startup ") + (wanted ? "enable" : "disable") + " com.example.agent"});
    sub->callback([options, &invocation, wanted] { invocation.exitCode = change(*options, wanted); });
  }
  // get_subcommands() lists the subcommands used on this command line. When enable or disable was
  // given, its own callback sets the exit code and this one leaves it alone.
  command->callback([options, command, &invocation] {
    if (command->get_subcommands().empty()) invocation.exitCode = list(*options);
  });
});

}  // namespace tw::cli
