// tidewell junk: junk by category (on a macOS volume: caches, logs, disk images, Trash,
// purgeable space, application junk, identifier junk, internet caches; on a Linux
// system: application and user caches, browser caches, thumbnails, package caches,
// developer caches, logs, crash reports, Trash), and --clean to remove it.
// Every size is the disk space removing the item frees, measured in one run; an item an
// outside command removes carries the size its source worked out.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/junk_search.h"
#include "cli/support/json_output.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "core/junk/junk_file_finder.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// Filled by the CLI11 bindings in the registration. only holds the raw comma-separated --only
// text, which parseCategories splits.
struct JunkOptions {
  CommonOptions common;
  std::string only;
  std::vector<std::string> excluded;
  bool clean = false;
  bool trash = false;
  bool yes = false;
  bool verbose = false;
  bool allThumbnails = false;
  bool withHelper = false;
};

// The separator goes only between names. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : separator) + name;
  return text;
}

// Splits on commas and skips empty pieces, so "trash,,logs," yields two names. The first unknown
// name prints an error and returns false, possibly after earlier names were already inserted.
// Empty text chooses nothing, which later means every category.
bool parseCategories(const std::string& text, std::set<std::string>& chosen) {
  std::stringstream stream(text);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (name.empty()) continue;
    if (std::find(junkCategories().begin(), junkCategories().end(), name) == junkCategories().end()) {
      printError("junk", "unknown category: " + printableText(name) + " (on this system one of " +
                             joined(junkCategories(), ", ") + ")");
      return false;
    }
    chosen.insert(name);
  }
  return true;
}

// Saturates instead of overflowing. For example, a total of INT64_MAX - 5 plus a size of 10 gives
// INT64_MAX.
std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

// One found item, measured.
struct Found {
  std::string path;
  std::string kind;  // of an application's file; "" for the system categories
  // Starts as the bare path, or as the source's size for command and purgeable items. settle
  // replaces it with the measurement when the path was measured.
  RemovalItem measured;
  std::vector<std::string> command;  // the outside command that removes it; empty: removing the path does
  bool needsHelper = false;          // only root may remove it
  std::string group;                 // what it belongs to (apt, the journal, a snap, a browser)
};

// count and the saturated byte total grow with each item. complete becomes false for good once any
// item has unreadable parts, and sizeText then marks the size incomplete.
struct Totals {
  std::size_t count = 0;
  std::int64_t bytes = 0;
  bool complete = true;
  void add(const Found& found) {
    ++count;
    bytes = addSizes(bytes, found.measured.bytes);
    complete = complete && found.measured.unreadable.empty();
  }
};

// Either items or groups is filled, depending on the category. settle fills mine and rootOnly
// after measuring.
struct Category {
  std::string key;
  std::vector<Found> items;                                      // the system categories
  std::vector<std::pair<JunkGroup, std::vector<Found>>> groups;  // the application categories
  Totals mine;      // what this user's run may remove
  Totals rootOnly;  // what only root may remove, never in this user's total
};

// The optional keys are added only when set, so a plain file carries none of them.
Json foundJSON(const Found& found) {
  Item item{found.path, found.measured.bytes, found.measured.type, Json::object(), found.measured.unreadable};
  if (!found.kind.empty()) item.extra["kind"] = found.kind;
  if (!found.group.empty()) item.extra["group"] = found.group;
  if (!found.command.empty()) item.extra["command"] = found.command;
  if (found.needsHelper) item.extra["needsHelper"] = true;
  return itemJSON(item);
}

Json categoriesJSON(const std::vector<Category>& categories) {
  Json json = Json::object();
  for (const auto& category : categories) {
    Json list = Json::array();
    for (const auto& found : category.items) list.push_back(foundJSON(found));
    for (const auto& [group, files] : category.groups) {
      Json entry = Json::object();
      entry["id"] = group.id;
      // identifierJunk groups get no app path fields.
      if (category.key != "identifierJunk") setPathFields(entry, group.app, "app");
      std::int64_t bytes = 0;
      Json items = Json::array();
      for (const auto& found : files) {
        items.push_back(foundJSON(found));
        bytes = addSizes(bytes, found.measured.bytes);
      }
      // The group's size is the saturated sum of its files' measured sizes.
      entry["size"] = bytes;
      entry["files"] = std::move(items);
      list.push_back(std::move(entry));
    }
    json[category.key] = std::move(list);
  }
  return json;
}

std::string sizeText(const Totals& totals) {
  return formatSize(totals.bytes) + (totals.complete ? "" : " (incomplete)");
}

// Writes one row per category and one per non-empty group, except under identifierJunk, plus a
// "needs root" row where it applies. The footer total counts only what this user may remove.
// Root-only space gets its own line after the table.
bool printTable(const std::vector<Category>& categories) {
  Table table({{"CATEGORY", Align::left, Elide::end}, {"ITEMS", Align::right}, {"SIZE", Align::right}});
  Totals total, needsRoot;
  for (const auto& category : categories) {
    table.addRow({junkCategoryLabel(category.key), std::to_string(category.mine.count), sizeText(category.mine)});
    for (const auto& [group, files] : category.groups) {
      if (category.key == "identifierJunk" || files.empty()) continue;
      Totals totals;
      for (const auto& found : files) totals.add(found);
      table.addRow({"  " + group.id, std::to_string(totals.count), sizeText(totals)});
    }
    if (category.rootOnly.count > 0) {
      table.addRow({"  needs root", std::to_string(category.rootOnly.count), sizeText(category.rootOnly)});
    }
    total.count += category.mine.count;
    total.bytes = addSizes(total.bytes, category.mine.bytes);
    total.complete = total.complete && category.mine.complete;
    needsRoot.count += category.rootOnly.count;
    needsRoot.bytes = addSizes(needsRoot.bytes, category.rootOnly.bytes);
    needsRoot.complete = needsRoot.complete && category.rootOnly.complete;
  }
  table.addFooter({"Total", "", sizeText(total)});
  bool written = writeOut(table.render());
  // && written comes last so the root line is still attempted when the table write failed.
  if (needsRoot.count > 0) {
    written = writeLine("Needs root: " + sizeText(needsRoot) + " in " + countText(needsRoot.count, "item", "items") +
                        " (sudo tidewell junk --clean, or --with-helper once the helper is installed)") &&
              written;
  }
  return written;
}

// What --clean does with one item.
enum class Disposal { path, command, needsRoot, noCommandHere };

// Steps: parse the categories, search, gather every item, and measure each distinct path once.
// settle then counts each item and decides its disposal. Without --clean the results are printed.
// With --clean, after confirmation, paths are removed, commands are run, and what stays is
// reported.
int runJunk(const JunkOptions& options) {
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;
  std::set<std::string> chosen;
  if (!parseCategories(options.only, chosen)) return kExitUsage;
  // --clean without --only takes every category but the developers' caches.
  const std::set<std::string> looked = chosen.empty() && options.clean ? defaultCleanCategories() : chosen;

  const std::vector<URL> excluded = exclusionURLs(options.excluded, options.common.root);
  JunkFileFinderConfig config = junkConfigFor(looked);
  config.allThumbnails = options.allThumbnails;
  platform::SkippedFolderLog skippedLog;
  JunkFindings found;
  {
    ProgressLine progress;
    found = findJunk(config, excluded, progress, "Looking for junk");
  }
  // Starts with the folders the search skipped. settle adds each item's unreadable parts, and any
  // entry here fails the exit code.
  std::vector<platform::SkippedFolder> unread = skippedLog.folders();

  // Categories the user did not ask for are left out (the application stage reports
  // all application categories together).
  auto wanted = [&](const std::string& name) { return looked.empty() || looked.count(name) > 0; };
  std::vector<Category> categories;
  std::vector<std::string> paths;  // everything to measure, each once
  // queued keeps paths unique, so an item found in two categories is measured once while still
  // counted in both.
  std::set<std::string> queued;
  // Queues the path for measuring and returns an entry holding only the path. settle fills in the
  // measured size later.
  auto add = [&](const FileProtocol& file, const std::string& kind) {
    Found entry{file.url().path(), kind, RemovalItem{file.url().path()}, {}, false, {}};
    if (queued.insert(entry.path).second) paths.push_back(entry.path);
    return entry;
  };
  for (const auto& key : junkCategories()) {
    if (!wanted(key)) continue;
    Category category;
    category.key = key;
    if (auto it = found.plain.find(key); it != found.plain.end()) {
      for (const auto& item : it->second) {
        const std::string path = item.file.url().path();
        // Purgeable items and items with a command are not queued for measuring; they keep the
        // size their source gave.
        if (key == "purgeable" || !item.command.empty()) {
          // Space the file system frees itself, or what an outside command frees: the
          // source's figure, not a path to measure.
          const char* type = key == "purgeable"                     ? "other"
                             : item.file.url().hasDirectoryPath() ? "folder"
                                                                  : "file";
          Found entry{path, "", RemovalItem{path, item.file.size(), type}, item.command, item.needsHelper, item.group};
          category.items.push_back(std::move(entry));
        } else {
          Found entry = add(item.file, "");
          entry.needsHelper = item.needsHelper;
          entry.group = item.group;
          category.items.push_back(std::move(entry));
        }
      }
    }
    if (auto it = found.groups.find(key); it != found.groups.end()) {
      for (const auto& group : it->second) {
        std::vector<Found> files;
        for (const auto& file : group.files) files.push_back(add(file, file.kind().name()));
        category.groups.emplace_back(group, std::move(files));
      }
    }
    categories.push_back(std::move(category));
  }

  // Keyed by path. Each Found looks up its measurement here in settle.
  std::map<std::string, RemovalItem> measured;
  {
    ProgressLine progress;
    // The search's known folder sizes are passed on to the measuring step.
    for (auto& item : measureRemovalItems(paths, progress, "Measuring junk", found.knownFolderBytes())) measured[item.path] = std::move(item);
  }

  const bool live = platform::Locations::isLiveRoot();
  const bool root = ::geteuid() == 0;
  std::vector<RemovalItem> toRemove;
  std::set<std::string> removing;
  // Keyed by the whole command vector, so items sharing an identical command run it once and all
  // get its outcome.
  std::map<std::vector<std::string>, std::vector<Found>> commands;  // each command runs once
  std::vector<std::pair<Found, Disposal>> left;
  // The measurement replaces the bare entry before the totals are added, so the totals use
  // measured sizes. Purgeable space is counted but never removed.
  auto settle = [&](Found& entry, Category& category) {
    if (entry.command.empty() && category.key != "purgeable") {
      if (auto it = measured.find(entry.path); it != measured.end()) entry.measured = it->second;
    }
    (entry.needsHelper ? category.rootOnly : category.mine).add(entry);
    if (!entry.measured.unreadable.empty()) {
      unread.insert(unread.end(), entry.measured.unreadable.begin(), entry.measured.unreadable.end());
    }
    if (category.key == "purgeable") return;
    Disposal disposal = Disposal::path;
    // An item needing root with a command always stays. An item needing root without a command is
    // removed by path only with --with-helper. A plain command runs only on the live system
    // without --trash; otherwise it stays as noCommandHere.
    if (entry.needsHelper && (!entry.command.empty() || !options.withHelper)) disposal = Disposal::needsRoot;
    else if (!entry.command.empty()) disposal = live && !options.trash ? Disposal::command : Disposal::noCommandHere;
    if (disposal == Disposal::path) {
      // removing keeps a path from being queued twice when two categories hold it.
      if (removing.insert(entry.path).second) toRemove.push_back(entry.measured);
    } else if (disposal == Disposal::command) {
      commands[entry.command].push_back(entry);
    } else {
      left.emplace_back(entry, disposal);
    }
  };
  for (auto& category : categories) {
    for (auto& entry : category.items) settle(entry, category);
    for (auto& [group, files] : category.groups) {
      for (auto& entry : files) settle(entry, category);
    }
  }
  // Sorting by path puts duplicates next to each other, so unique can drop them.
  std::sort(unread.begin(), unread.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  unread.erase(std::unique(unread.begin(), unread.end()), unread.end());

  // Skipped folders are reported and fail the exit code, even when every write and removal
  // succeeded.
  auto finish = [&](bool written, bool failed) {
    if (!unread.empty()) reportSkippedFolders("junk", unread, options.verbose);
    return written && !failed && unread.empty() ? kExitOK : kExitFailure;
  };
  // Without --clean nothing is removed: the JSON or the table is printed, and finish still applies
  // the unread check.
  if (!options.clean) {
    return finish(options.common.json ? printJSON(categoriesJSON(categories)) : printTable(categories), false);
  }

  // What stays, and why: one line per reason on standard error (the JSON lists every item).
  Json leftJSON = Json::array();
  // A std::map, so the standard-error lines come out sorted by reason text.
  std::map<std::string, Totals> leftByReason;
  for (const auto& [entry, disposal] : left) {
    Json json = foundJSON(entry);
    // Items needing root with a command need root itself. Those without a command could also go
    // through the helper. Command items that stayed are explained by --trash or by not being on
    // the live system.
    const std::string reason =
        disposal == Disposal::needsRoot ? (entry.command.empty() ? "needs root or the helper" : "needs root")
        : options.trash                 ? "a command removes it; not run with --trash"
                                        : "a command removes it; commands run on the live system only";
    json["reason"] = reason;
    leftJSON.push_back(std::move(json));
    leftByReason[reason].add(entry);
  }
  auto reportLeft = [&] {
    for (const auto& [reason, totals] : leftByReason) {
      std::fprintf(stderr, "tidewell junk: left %s (%s): %s\n", countText(totals.count, "item", "items").c_str(),
                   formatSize(totals.bytes).c_str(), reason.c_str());
    }
    // The sudo hint appears only for a non-root user on the live system with something left.
    if (!left.empty() && !root && live) {
      std::fprintf(stderr, "tidewell junk: what only root may remove: sudo tidewell junk --clean%s\n",
                   options.withHelper ? "" : " (or --with-helper once the helper is installed)");
    }
  };

  const RemovalMode mode = options.trash ? RemovalMode::trash : RemovalMode::remove;
  // What the confirmation counts: the path removals and every entry of each command.
  std::vector<RemovalItem> asked = toRemove;
  for (const auto& [command, entries] : commands) {
    for (const auto& entry : entries) asked.push_back(entry.measured);
  }
  // The planned summary lets the question state what would go. After confirmation it is replaced
  // by the real results.
  RemovalSummary summary = plannedRemoval(asked, mode);
  summary.dryRun = false;
  if (!asked.empty()) {
    if (!options.yes && !confirm(removalQuestion(summary, countText(asked.size(), "item", "items")))) {
      printError("junk", "nothing removed (confirm, or pass --yes)");
      return kExitFailure;
    }
    // runRemoval handles only path items. Command outcomes are appended after, each entry of one
    // command getting that command's status and error.
    summary = toRemove.empty() ? plannedRemoval({}, mode) : runRemoval(toRemove, {}, mode);
    summary.dryRun = false;
    for (const auto& [command, entries] : commands) {
      std::string error;
      const bool ok = runJunkCommand(command, &error);
      for (const auto& entry : entries) {
        summary.outcomes.push_back({entry.measured, ok ? RemovalOutcome::Status::ok : RemovalOutcome::Status::failed,
                                    ok ? std::string() : error});
      }
    }
  }
  bool written;
  if (options.common.json) {
    Json removal = removalSummaryJSON(summary);
    removal["left"] = std::move(leftJSON);
    written = printJSON(Json{{"found", categoriesJSON(categories)}, {"removal", std::move(removal)}});
  } else if (asked.empty()) {
    written = writeLine(left.empty() ? "No junk found." : "Nothing you may remove yourself.");
    reportLeft();
  } else {
    written = printRemovalSummary(summary, pathDisplayFor(options.common), "junk");
    reportLeft();
  }
  // Any failed removal or command makes the exit code a failure.
  return finish(written, summary.anyFailed());
}

}  // namespace

// The options live in a shared_ptr captured by the callback, so they outlive this lambda until
// parsing runs runJunk.
TW_CLI_COMMAND("junk", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<JunkOptions>();
  CLI::App* command = app.add_subcommand("junk", "Find junk by category, and clean it with --clean");
  command->add_option("--only", options->only,
                      "Categories to look at, comma-separated. A macOS volume: systemCaches, systemLogs, trash, "
                      "diskImages, purgeable, appJunk, identifierJunk, internetCaches. A Linux system: appJunk, "
                      "identifierJunk, internetCaches, thumbnails, packageCaches, developerCaches, systemLogs, "
                      "crashReports, trash. --clean without --only leaves developerCaches out")
      ->type_name("CATEGORY,...");
  addRepeatableOption(command, "--exclude", options->excluded,
                      "Leave out this file or folder and what it holds (repeatable)", "PATH");
  command->add_flag("--all-thumbnails", options->allThumbnails,
                    "Every thumbnail, not only those whose picture is gone (they are made again when shown)");
  command->add_flag("--clean", options->clean, "Remove what was found");
  command->add_flag("--trash", options->trash, "With --clean: move to the Trash instead of removing");
  command->add_flag("--with-helper", options->withHelper,
                    "With --clean as an ordinary user: also remove what only root may, through the privileged helper");
  command->add_flag("-y,--yes", options->yes, "With --clean: do not ask");
  command->add_flag("-v,--verbose", options->verbose, "List the folders that could not be read");
  addCommonOptions(command, options->common, true);
  addExamples(command, {"tidewell junk", "tidewell junk --only thumbnails,trash --json",
                        "tidewell junk --only trash --clean --yes", "sudo tidewell junk --clean",
                        "tidewell junk --only developerCaches --clean"});
  command->callback([options, &invocation] { invocation.exitCode = runJunk(*options); });
});

}  // namespace tw::cli
