// tidewell junk: system junk by category (caches, logs, disk images, Trash, purgeable
// space, application junk, identifier junk, internet caches), and --clean to remove it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/junk_search.h"
#include "cli/support/json_output.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/support/table.h"
#include "core/junk/junk_file_finder.h"
#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"
#include "platform/junk_locations.h"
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
};

bool parseCategories(const std::string& text, std::set<std::string>& chosen) {
  std::stringstream stream(text);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (name.empty()) continue;
    if (std::find(junkCategories().begin(), junkCategories().end(), name) == junkCategories().end()) {
      printError("junk", "unknown category: " + name + " (one of systemCaches, systemLogs, trash, diskImages, "
                                                     "purgeable, appJunk, identifierJunk, internetCaches)");
      return false;
    }
    chosen.insert(name);
  }
  return true;
}

std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

Json fileJSON(const FileProtocol& file) {
  Json object = Json::object();
  setPathFields(object, file.url().path());
  object["size"] = file.size();
  return object;
}

int runJunk(const JunkOptions& options) {
  std::set<std::string> chosen;
  if (!parseCategories(options.only, chosen)) return kExitUsage;
  if (!applyCommonOptionsAndHome(options.common)) return kExitFailure;

  std::vector<URL> excluded;
  for (const auto& path : options.excluded) excluded.push_back(URL::fileURL(resolveUnderRoot(path, options.common.root)));
  JunkFindings found;
  {
    ProgressLine progress;
    found = findJunk(junkConfigFor(chosen), excluded, progress, "Looking for junk");
  }

  // Categories the user did not ask for are left out (the application stage reports
  // identifier junk along with application junk).
  auto wanted = [&](const std::string& name) { return chosen.empty() || chosen.count(name) > 0; };
  std::vector<RemovalItem> toRemove;
  std::set<std::string> queued;
  auto queue = [&](const FileProtocol& file) {
    const std::string path = file.url().path();
    if (path == "/" || !queued.insert(path).second) return;  // purgeable space is not a path to remove
    toRemove.push_back({path, file.size()});
  };

  std::int64_t total = 0;
  Json json = Json::object();
  std::vector<std::vector<std::string>> rows;
  for (const auto& category : junkCategories()) {
    if (!wanted(category)) continue;
    const std::size_t headerAt = rows.size();
    std::int64_t bytes = 0;
    std::size_t count = 0;
    Json list = Json::array();
    if (auto it = found.plain.find(category); it != found.plain.end()) {
      for (const auto& file : it->second) {
        list.push_back(fileJSON(file));
        bytes = addSizes(bytes, file.size());
        ++count;
        if (category != "purgeable") queue(file);
      }
    }
    if (auto it = found.groups.find(category); it != found.groups.end()) {
      for (const auto& group : it->second) {
        Json entry = Json::object();
        entry["id"] = group.id;
        if (category != "identifierJunk") entry["app"] = group.app;
        Json files = Json::array();
        std::int64_t groupBytes = 0;
        for (const auto& file : group.files) {
          Json f = fileJSON(file);
          f["kind"] = file.kind().name();
          files.push_back(std::move(f));
          groupBytes = addSizes(groupBytes, file.size());
          queue(file);
        }
        entry["files"] = std::move(files);
        list.push_back(std::move(entry));
        bytes = addSizes(bytes, groupBytes);
        count += group.files.size();
        if (!options.common.json && category != "identifierJunk" && !group.files.empty()) {
          rows.push_back({"  " + printableText(group.id), std::to_string(group.files.size()),
                          platform::formatByteCount(groupBytes)});
        }
      }
    }
    json[category] = std::move(list);
    total = addSizes(total, bytes);
    if (!options.common.json) {
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(headerAt),
                  {junkCategoryLabel(category), std::to_string(count), platform::formatByteCount(bytes)});
    }
  }

  if (!options.clean) {
    if (options.common.json) return printJSON(json) ? kExitOK : kExitFailure;
    bool ok = true;
    for (const auto& row : rows) {
      char line[512];
      std::snprintf(line, sizeof line, "%-40s %8s %12s", row[0].c_str(), row[1].c_str(), row[2].c_str());
      ok = writeLine(line) && ok;
    }
    ok = writeLine("Total: " + platform::formatByteCount(total)) && ok;
    return ok ? kExitOK : kExitFailure;
  }

  const RemovalMode mode = options.trash ? RemovalMode::trash : RemovalMode::remove;
  if (toRemove.empty()) {
    if (options.common.json) return printJSON(json) ? kExitOK : kExitFailure;
    return writeLine("No junk found.") ? kExitOK : kExitFailure;
  }
  if (!options.yes &&
      !confirm((options.trash ? "Move " : "Remove ") + std::to_string(toRemove.size()) + " items (" +
               platform::formatByteCount(total) + ")" + (options.trash ? " to the Trash?" : "?"))) {
    printError("junk", "nothing removed (confirm, or pass --yes)");
    return kExitFailure;
  }
  auto summary = runRemoval(toRemove, {}, mode);
  if (options.common.json) {
    Json out = Json::object();
    out["found"] = std::move(json);
    out["removal"] = removalSummaryJSON(summary, mode);
    if (!printJSON(out)) return kExitFailure;
  } else {
    printRemovalSummary(summary, mode);
  }
  return summary.anyFailed() ? kExitFailure : kExitOK;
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
  command->add_flag("--yes", options->yes, "With --clean: do not ask");
  addCommonOptions(command, options->common, true);
  addExamples(command, {"tidewell junk", "tidewell junk --only systemCaches,trash --json",
                        "tidewell junk --only trash --clean --yes"});
  command->callback([options, &invocation] { invocation.exitCode = runJunk(*options); });
});

}  // namespace tw::cli
