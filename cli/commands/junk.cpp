// tidewell junk: system junk by category (caches, logs, disk images, Trash, purgeable
// space, application junk, identifier junk, internet caches), and --clean to remove it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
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

const std::vector<std::string> kCategories{"systemCaches", "systemLogs",     "trash",         "diskImages",
                                           "purgeable",    "appJunk",        "identifierJunk", "internetCaches"};

struct JunkOptions {
  CommonOptions common;
  std::string only;
  std::vector<std::string> excluded;
  bool clean = false;
  bool trash = false;
  bool yes = false;
};

struct Group {
  std::string id;
  std::string app;  // bundle path, when an installed application
  std::vector<AppFile> files;
};

// Collects the reports; all arrive on the main queue, which this command drives.
class JunkCollector final : public JunkFileFinderDelegate {
 public:
  void junkFileFinderCurrent(const URL& url) override { current = url.path(); }
  void junkFileFinderProgress(double value) override { fraction = value; }
  void junkFileFinderFoundSystemCache(const File& f) override { plain["systemCaches"].push_back(f); }
  void junkFileFinderFoundSystemLog(const File& f) override { plain["systemLogs"].push_back(f); }
  void junkFileFinderFoundTrashItem(const File& f) override { plain["trash"].push_back(f); }
  void junkFileFinderSystemScanCompleted() override {}
  void junkFileFinderFoundDiskImages(const std::vector<File>& files) override {
    auto& list = plain["diskImages"];
    list.insert(list.end(), files.begin(), files.end());
  }
  void junkFileFinderFoundAppJunk(const MacAppJunkFile& junk) override {
    groups["appJunk"].push_back({junk.bundleID.origin(), junk.appURL.path(), junk.files});
  }
  void junkFileFinderFoundIdentifierJunk(const AppJunkFile& junk) override {
    groups["identifierJunk"].push_back({junk.id.origin(), "", junk.files});
  }
  void junkFileFinderFoundInternetCache(const MacAppJunkFile& junk) override {
    groups["internetCaches"].push_back({junk.bundleID.origin(), junk.appURL.path(), junk.files});
  }
  void junkFileFinderFoundPurgeableSpace(const File& f) override { plain["purgeable"].push_back(f); }
  void junkFileFinderCompleted() override { done = true; }

  std::map<std::string, std::vector<File>> plain;
  std::map<std::string, std::vector<Group>> groups;
  std::string current;
  double fraction = 0;
  bool done = false;
};

std::string labelOf(const std::string& category) {
  static const std::map<std::string, std::string> labels{
      {"systemCaches", "System caches"}, {"systemLogs", "System logs"},         {"trash", "Trash"},
      {"diskImages", "Disk images"},     {"purgeable", "Purgeable space"},      {"appJunk", "Application junk"},
      {"identifierJunk", "Identifier junk"}, {"internetCaches", "Internet caches"}};
  return labels.at(category);
}

std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

bool parseCategories(const std::string& text, std::set<std::string>& chosen) {
  std::stringstream stream(text);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (name.empty()) continue;
    if (std::find(kCategories.begin(), kCategories.end(), name) == kCategories.end()) {
      printError("junk", "unknown category: " + name + " (one of systemCaches, systemLogs, trash, diskImages, "
                                                     "purgeable, appJunk, identifierJunk, internetCaches)");
      return false;
    }
    chosen.insert(name);
  }
  return true;
}

JunkFileFinderConfig configFor(const std::set<std::string>& chosen) {
  auto on = [&](const char* name) { return chosen.empty() || chosen.count(name) > 0; };
  JunkFileFinderConfig config;
  config.systemCaches = on("systemCaches");
  config.systemLogs = on("systemLogs");
  config.dmgFiles = on("diskImages");
  config.trashFiles = on("trash");
  config.purgeableSpace = on("purgeable");
  // The application categories: caches and logs of installed and removed
  // applications, developer tools, browsers.
  const bool apps = on("appJunk") || on("identifierJunk");
  config.appCaches = apps;
  config.appLogs = apps;
  config.xcode = apps;
  config.internetCaches = on("internetCaches");
  return config;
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

  auto collector = std::make_shared<JunkCollector>();
  auto finder = JunkFileFinder::make();
  finder->delegate = collector;
  std::vector<URL> excluded;
  for (const auto& path : options.excluded) excluded.push_back(URL::fileURL(resolveUnderRoot(path, options.common.root)));
  finder->exclubeFilesUrls = excluded;
  finder->start(configFor(chosen));
  {
    ProgressLine progress;
    while (!collector->done) {
      platform::MainQueue::runUntil([&] { return collector->done; }, platform::seconds(0.1));
      if (!collector->done) progress.update({"Looking for junk", collector->fraction, std::nullopt, std::nullopt,
                                             collector->current});
    }
  }
  finder->stop();

  // Each item once: a path the system categories reported (or one inside it) is not
  // repeated under an application, and the names the caches skip list protects stay
  // protected when a junk rule matches them too.
  std::set<std::string> reported;
  for (const auto& [category, files] : collector->plain) {
    if (category == "purgeable") continue;
    for (const auto& file : files) reported.insert(file.url().path());
  }
  const auto cachesFolder = platform::JunkLocations::localCaches();
  const auto& skippedNames = JunkFileFinder::skippedCacheNames();
  auto alreadyCovered = [&](const std::string& path) {
    for (std::string at = path; !at.empty() && at != "/"; at = at.substr(0, at.rfind('/'))) {
      if (reported.count(at)) return true;
      if (at.find('/') == std::string::npos) break;
    }
    if (cachesFolder && path.rfind(*cachesFolder + "/", 0) == 0) {
      const std::string name = path.substr(cachesFolder->size() + 1);
      if (std::find(skippedNames.begin(), skippedNames.end(), name) != skippedNames.end()) return true;
    }
    return false;
  };
  for (auto& [category, groups] : collector->groups) {
    for (auto& group : groups) {
      auto& files = group.files;
      files.erase(std::remove_if(files.begin(), files.end(),
                                 [&](const AppFile& f) { return alreadyCovered(f.url().path()); }),
                  files.end());
      for (const auto& f : files) reported.insert(f.url().path());
    }
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const Group& g) { return g.files.empty(); }),
                 groups.end());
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
  for (const auto& category : kCategories) {
    if (!wanted(category)) continue;
    const std::size_t headerAt = rows.size();
    std::int64_t bytes = 0;
    std::size_t count = 0;
    Json list = Json::array();
    if (auto it = collector->plain.find(category); it != collector->plain.end()) {
      for (const auto& file : it->second) {
        list.push_back(fileJSON(file));
        bytes = addSizes(bytes, file.size());
        ++count;
        if (category != "purgeable") queue(file);
      }
    }
    if (auto it = collector->groups.find(category); it != collector->groups.end()) {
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
                  {labelOf(category), std::to_string(count), platform::formatByteCount(bytes)});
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
