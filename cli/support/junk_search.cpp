#include "cli/support/junk_search.h"

#include <algorithm>

#include "cli/support/progress_line.h"
#include "platform/dispatch.h"
#include "platform/junk_locations.h"

namespace tw::cli {
namespace {

// Collects the reports; all arrive on the main queue, which the command drives.
class JunkCollector final : public JunkFileFinderDelegate {
 public:
  void junkFileFinderCurrent(const URL& url) override { current = url.path(); }
  void junkFileFinderProgress(double value) override { fraction = value; }
  void junkFileFinderFoundSystemCache(const File& f) override { found.plain["systemCaches"].push_back(f); }
  void junkFileFinderFoundSystemLog(const File& f) override { found.plain["systemLogs"].push_back(f); }
  void junkFileFinderFoundTrashItem(const File& f) override { found.plain["trash"].push_back(f); }
  void junkFileFinderSystemScanCompleted() override {}
  void junkFileFinderFoundDiskImages(const std::vector<File>& files) override {
    auto& list = found.plain["diskImages"];
    list.insert(list.end(), files.begin(), files.end());
  }
  void junkFileFinderFoundAppJunk(const MacAppJunkFile& junk) override {
    found.groups["appJunk"].push_back({junk.bundleID.origin(), junk.appURL.path(), junk.files});
  }
  void junkFileFinderFoundIdentifierJunk(const AppJunkFile& junk) override {
    found.groups["identifierJunk"].push_back({junk.id.origin(), "", junk.files});
  }
  void junkFileFinderFoundInternetCache(const MacAppJunkFile& junk) override {
    found.groups["internetCaches"].push_back({junk.bundleID.origin(), junk.appURL.path(), junk.files});
  }
  void junkFileFinderFoundPurgeableSpace(const File& f) override { found.plain["purgeable"].push_back(f); }
  void junkFileFinderCompleted() override { done = true; }

  JunkFindings found;
  std::string current;
  double fraction = 0;
  bool done = false;
};

void reportEachPathOnce(JunkFindings& found) {
  std::set<std::string> reported;
  for (const auto& [category, files] : found.plain) {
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
  for (auto& [category, groups] : found.groups) {
    for (auto& group : groups) {
      auto& files = group.files;
      files.erase(std::remove_if(files.begin(), files.end(),
                                 [&](const AppFile& f) { return alreadyCovered(f.url().path()); }),
                  files.end());
      for (const auto& f : files) reported.insert(f.url().path());
    }
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const JunkGroup& g) { return g.files.empty(); }),
                 groups.end());
  }
}

}  // namespace

const std::vector<std::string>& junkCategories() {
  static const std::vector<std::string> categories{"systemCaches", "systemLogs", "trash",          "diskImages",
                                                   "purgeable",    "appJunk",    "identifierJunk", "internetCaches"};
  return categories;
}

std::string junkCategoryLabel(const std::string& category) {
  static const std::map<std::string, std::string> labels{
      {"systemCaches", "System caches"}, {"systemLogs", "System logs"},         {"trash", "Trash"},
      {"diskImages", "Disk images"},     {"purgeable", "Purgeable space"},      {"appJunk", "Application junk"},
      {"identifierJunk", "Identifier junk"}, {"internetCaches", "Internet caches"}};
  return labels.at(category);
}

JunkFileFinderConfig junkConfigFor(const std::set<std::string>& chosen) {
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

JunkFindings findJunk(const JunkFileFinderConfig& config, const std::vector<URL>& excluded, ProgressLine& progress,
                      const std::string& activity) {
  auto collector = std::make_shared<JunkCollector>();
  auto finder = JunkFileFinder::make();
  finder->delegate = collector;
  finder->exclubeFilesUrls = excluded;
  finder->start(config);
  while (!collector->done) {
    platform::MainQueue::runUntil([&] { return collector->done; }, platform::seconds(0.1));
    if (!collector->done) progress.update({activity, collector->fraction, std::nullopt, std::nullopt, collector->current});
  }
  finder->stop();
  reportEachPathOnce(collector->found);
  return std::move(collector->found);
}

}  // namespace tw::cli
