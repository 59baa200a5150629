// tidewell junk: system junk by category (caches, logs, disk images, Trash, purgeable
// space, application junk, identifier junk, internet caches), and --clean to remove it.
// Every size is the disk space removing the item frees, measured in one run.
#include <algorithm>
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

struct JunkOptions {
  CommonOptions common;
  std::string only;
  std::vector<std::string> excluded;
  bool clean = false;
  bool trash = false;
  bool yes = false;
  bool verbose = false;
};

bool parseCategories(const std::string& text, std::set<std::string>& chosen) {
  std::stringstream stream(text);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (name.empty()) continue;
    if (std::find(junkCategories().begin(), junkCategories().end(), name) == junkCategories().end()) {
      printError("junk", "unknown category: " + printableText(name) +
                             " (one of systemCaches, systemLogs, trash, diskImages, purgeable, appJunk, "
                             "identifierJunk, internetCaches)");
      return false;
    }
    chosen.insert(name);
  }
  return true;
}

std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

// One found item, measured.
struct Found {
  std::string path;
  std::string kind;  // of an application's file; "" for the system categories
  RemovalItem measured;
};

struct Category {
  std::string key;
  std::vector<Found> items;                             // the system categories
  std::vector<std::pair<JunkGroup, std::vector<Found>>> groups;  // the application categories
  std::int64_t bytes = 0;
  std::size_t count = 0;
  bool complete = true;
};

Json foundJSON(const Found& found) {
  Item item{found.path, found.measured.bytes, found.measured.type, Json::object(), found.measured.unreadable};
  if (!found.kind.empty()) item.extra["kind"] = found.kind;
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
      if (category.key != "identifierJunk") setPathFields(entry, group.app, "app");
      std::int64_t bytes = 0;
      Json items = Json::array();
      for (const auto& found : files) {
        items.push_back(foundJSON(found));
        bytes = addSizes(bytes, found.measured.bytes);
      }
      entry["size"] = bytes;
      entry["files"] = std::move(items);
      list.push_back(std::move(entry));
    }
    json[category.key] = std::move(list);
  }
  return json;
}

bool printTable(const std::vector<Category>& categories) {
  Table table({{"CATEGORY", Align::left, Elide::end}, {"ITEMS", Align::right}, {"SIZE", Align::right}});
  std::int64_t total = 0;
  bool complete = true;
  for (const auto& category : categories) {
    const std::string mark = category.complete ? "" : " (incomplete)";
    table.addRow({junkCategoryLabel(category.key), std::to_string(category.count), formatSize(category.bytes) + mark});
    for (const auto& [group, files] : category.groups) {
      if (category.key == "identifierJunk") continue;
      std::int64_t bytes = 0;
      bool whole = true;
      for (const auto& found : files) {
        bytes = addSizes(bytes, found.measured.bytes);
        whole = whole && found.measured.unreadable.empty();
      }
      table.addRow({"  " + group.id, std::to_string(files.size()), formatSize(bytes) + (whole ? "" : " (incomplete)")});
    }
    total = addSizes(total, category.bytes);
    complete = complete && category.complete;
  }
  table.addFooter({"Total", "", formatSize(total) + (complete ? "" : " (incomplete)")});
  return writeOut(table.render());
}

int runJunk(const JunkOptions& options) {
  std::set<std::string> chosen;
  if (!parseCategories(options.only, chosen)) return kExitUsage;
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;

  const std::vector<URL> excluded = exclusionURLs(options.excluded, options.common.root);
  platform::SkippedFolderLog skippedLog;
  JunkFindings found;
  {
    ProgressLine progress;
    found = findJunk(junkConfigFor(chosen), excluded, progress, "Looking for junk");
  }
  std::vector<platform::SkippedFolder> unread = skippedLog.folders();

  // Categories the user did not ask for are left out (the application stage reports
  // all application categories together).
  auto wanted = [&](const std::string& name) { return chosen.empty() || chosen.count(name) > 0; };
  std::vector<Category> categories;
  std::vector<std::string> paths;  // everything to measure, each once
  std::set<std::string> queued;
  auto add = [&](const FileProtocol& file, const std::string& kind) {
    Found entry{file.url().path(), kind, {}};
    if (queued.insert(entry.path).second) paths.push_back(entry.path);
    return entry;
  };
  for (const auto& key : junkCategories()) {
    if (!wanted(key)) continue;
    Category category;
    category.key = key;
    if (auto it = found.plain.find(key); it != found.plain.end()) {
      for (const auto& file : it->second) {
        if (key == "purgeable") {
          // Space the file system frees itself: its estimate, not a path to measure.
          category.items.push_back({file.url().path(), "", RemovalItem{file.url().path(), file.size(), "other"}});
        } else {
          category.items.push_back(add(file, ""));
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

  std::map<std::string, RemovalItem> measured;
  {
    ProgressLine progress;
    for (auto& item : measureRemovalItems(paths, progress, "Measuring junk")) measured[item.path] = std::move(item);
  }
  std::vector<RemovalItem> toRemove;
  std::set<std::string> removing;
  auto settle = [&](Found& entry, Category& category) {
    if (auto it = measured.find(entry.path); it != measured.end()) entry.measured = it->second;
    category.bytes = addSizes(category.bytes, entry.measured.bytes);
    ++category.count;
    if (!entry.measured.unreadable.empty()) {
      category.complete = false;
      unread.insert(unread.end(), entry.measured.unreadable.begin(), entry.measured.unreadable.end());
    }
    if (category.key != "purgeable" && removing.insert(entry.path).second) toRemove.push_back(entry.measured);
  };
  for (auto& category : categories) {
    for (auto& entry : category.items) settle(entry, category);
    for (auto& [group, files] : category.groups) {
      for (auto& entry : files) settle(entry, category);
    }
  }
  std::sort(unread.begin(), unread.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  unread.erase(std::unique(unread.begin(), unread.end()), unread.end());

  auto finish = [&](bool written, bool failed) {
    if (!unread.empty()) reportSkippedFolders("junk", unread, options.verbose);
    return written && !failed && unread.empty() ? kExitOK : kExitFailure;
  };
  if (!options.clean) {
    return finish(options.common.json ? printJSON(categoriesJSON(categories)) : printTable(categories), false);
  }

  const RemovalMode mode = options.trash ? RemovalMode::trash : RemovalMode::remove;
  RemovalSummary summary = plannedRemoval(toRemove, mode);
  summary.dryRun = false;
  if (!toRemove.empty()) {
    if (!options.yes && !confirm(removalQuestion(summary, countText(toRemove.size(), "item", "items")))) {
      printError("junk", "nothing removed (confirm, or pass --yes)");
      return kExitFailure;
    }
    summary = runRemoval(toRemove, {}, mode);
  }
  bool written;
  if (options.common.json) {
    written = printJSON(Json{{"found", categoriesJSON(categories)}, {"removal", removalSummaryJSON(summary)}});
  } else if (toRemove.empty()) {
    written = writeLine("No junk found.");
  } else {
    written = printRemovalSummary(summary, pathDisplayFor(options.common), "junk");
  }
  return finish(written, summary.anyFailed());
}

}  // namespace

TW_CLI_COMMAND("junk", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<JunkOptions>();
  CLI::App* command = app.add_subcommand("junk", "Find system junk by category, and clean it with --clean");
  command->add_option("--only", options->only,
                      "Categories to look at, comma-separated: systemCaches, systemLogs, trash, diskImages, "
                      "purgeable, appJunk, identifierJunk, internetCaches")
      ->type_name("CATEGORY,...");
  addRepeatableOption(command, "--exclude", options->excluded,
                      "Leave out this file or folder and what it holds (repeatable)", "PATH");
  command->add_flag("--clean", options->clean, "Remove what was found");
  command->add_flag("--trash", options->trash, "With --clean: move to the Trash instead of removing");
  command->add_flag("-y,--yes", options->yes, "With --clean: do not ask");
  command->add_flag("-v,--verbose", options->verbose, "List the folders that could not be read");
  addCommonOptions(command, options->common, true);
  addExamples(command, {"tidewell junk", "tidewell junk --only systemCaches,trash --json",
                        "tidewell junk --only trash --clean --yes"});
  command->callback([options, &invocation] { invocation.exitCode = runJunk(*options); });
});

}  // namespace tw::cli
