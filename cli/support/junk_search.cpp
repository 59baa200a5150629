/*
 * Runs the junk file finder to its end and files its reports by category. A JunkCollector receives
 * each report on the main queue, and findJunk() pumps that queue while it updates the progress
 * line. assignOneCategory() then drops any application path that a system place, a reported
 * ancestor or an earlier application group already claims. systemCategoryAt() decides those system
 * places from the platform's junk locations, using the within(), childOf() and hiddenBelow()
 * tests. junkConfigFor() maps category names to finder switches, which depend on the Linux layout.
 */
#include "cli/support/junk_search.h"

#include <sys/stat.h>

#include <algorithm>

#include "cli/support/progress_line.h"
#include "platform/content_types.h"
#include "platform/dispatch.h"
#include "platform/junk_locations.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// Collects the reports; all arrive on the main queue, which the command drives.
class JunkCollector final : public JunkFileFinderDelegate {
 public:
  // Only the latest folder and fraction are kept; findJunk() reads them between queue runs.
  void junkFileFinderCurrent(const URL& url) override { current = url.path(); }
  void junkFileFinderProgress(double value) override { fraction = value; }
  // Indexing the map creates a category's list on its first report, so a category that is never
  // reported has no key.
  void junkFileFinderFoundSystemCache(const File& f) override { found.plain["systemCaches"].push_back({f}); }
  void junkFileFinderFoundSystemLog(const File& f) override { found.plain["systemLogs"].push_back({f}); }
  void junkFileFinderFoundTrashItem(const File& f) override { found.plain["trash"].push_back({f}); }
  void junkFileFinderSystemScanCompleted() override {}
  void junkFileFinderFoundDiskImages(const std::vector<File>& files) override {
    auto& list = found.plain["diskImages"];
    for (const auto& file : files) list.push_back({file});
  }
  void junkFileFinderFoundItem(JunkCategory category, const JunkItem& item) override {
    found.plain[junkCategoryKey(category)].push_back(item);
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
  void junkFileFinderFoundPurgeableSpace(const File& f) override { found.plain["purgeable"].push_back({f}); }
  void junkFileFinderCompleted() override { done = true; }

  JunkFindings found;
  std::string current;
  double fraction = 0;
  bool done = false;
};

// Whether `path` is `folder` or inside it.
bool within(const std::string& path, const std::string& folder) {
  // The character after the prefix must be '/' or the end, so "/a/bc" is not within "/a/b" but
  // "/a/b/c" is.
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The child of `folder` that `path` is or lies in ("" when it is not inside `folder`).
std::string childOf(const std::string& path, const std::string& folder) {
  // The folder itself, or the folder with a trailing slash, has no child. "/L/Caches/x/y" under
  // "/L/Caches" gives "x".
  if (folder.empty() || path.size() <= folder.size() + 1 || !within(path, folder)) return {};
  const std::string rest = path.substr(folder.size() + 1);
  return rest.substr(0, rest.find('/'));
}

// Whether any component of `path` after `folder` starts with a dot. The scan begins at the
// separator right after the folder, so the folder's own components are never tested:
// "/Users/a/.Trash/x.dmg" below "/Users/a" is hidden.
bool hiddenBelow(const std::string& path, const std::string& folder) {
  for (std::size_t at = folder.size(); at < path.size(); at = path.find('/', at + 1)) {
    if (at + 1 < path.size() && path[at] == '/' && path[at + 1] == '.') return true;
    if (at == std::string::npos) break;
  }
  return false;
}

}  // namespace

std::optional<std::string> systemCategoryAt(const std::string& path) {
  using platform::JunkLocations;
  // The checks run in a fixed order and the first match decides. Only the contents of the caches
  // folder match here, so the folder itself falls through.
  if (auto caches = JunkLocations::localCaches()) {
    const std::string child = childOf(path, *caches);
    if (!child.empty()) {
      // An empty string, unlike none, still counts as claimed, so assignOneCategory() drops the
      // path from every application category.
      const auto& skipped = JunkFileFinder::skippedCacheNames();
      // The names the caches skip list protects belong to no category.
      if (std::find(skipped.begin(), skipped.end(), child) != skipped.end()) return std::string();
      return "systemCaches";
    }
  }
  if (auto extra = JunkLocations::extraSystemCache(); extra && within(path, *extra)) return "systemCaches";
  if (auto logs = JunkLocations::localLogs(); logs && !childOf(path, *logs).empty()) return "systemLogs";
  if (auto store = JunkLocations::diagnosticsStore(); store && within(path, *store)) return "systemLogs";
  // Trailing slashes are trimmed so that childOf() compares the right prefix. Only names the
  // finder accepts as system logs count.
  std::string logFolder = JunkLocations::systemLogFolder();
  while (logFolder.size() > 1 && logFolder.back() == '/') logFolder.pop_back();
  if (const std::string child = childOf(path, logFolder); !child.empty() && JunkFileFinder::isSystemLogName(child)) {
    return "systemLogs";
  }
  for (const auto& trash : JunkLocations::trashFolders()) {
    if (!childOf(path, trash.filesPath()).empty()) return "trash";
  }
  // A disk image in the home folder, as the disk-image search finds them.
  const std::string home = platform::Locations::home();
  // A disk image counts only below the home folder and outside its hidden folders, judged by the
  // content type of its name. It also counts only when lstat shows a regular file, so a link or
  // folder named like an image does not.
  if (within(path, home) && path.size() > home.size() && !hiddenBelow(path, home) &&
      platform::contentTypeOfFile(path.substr(path.rfind('/') + 1)).identifier == "com.apple.disk-image-udif") {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return "diskImages";
  }
  return std::nullopt;
}

namespace {

// Each path in one category, the same whichever categories were asked for: the
// system categories own their places (whether or not they were scanned), then a path
// goes to the first application category that reported it, application junk before
// identifier junk before internet caches; a path inside one already reported is not
// repeated.
void assignOneCategory(JunkFindings& found) {
  // Every plain path except the purgeable ones claims itself and everything below it.
  std::set<std::string> reported;
  for (const auto& [category, items] : found.plain) {
    if (category == "purgeable") continue;
    for (const auto& item : items) reported.insert(item.file.url().path());
  }
  auto alreadyCovered = [&](const std::string& path) {
    // Tests the path and each ancestor in turn: "/a/b/c", "/a/b", "/a", then stops at the empty
    // prefix. Only ancestors are tested.
    for (std::string at = path; !at.empty() && at != "/"; at = at.substr(0, at.rfind('/'))) {
      if (reported.count(at)) return true;
      if (at.find('/') == std::string::npos) break;
    }
    return systemCategoryAt(path).has_value();
  };
  // The order sets precedence: the paths kept under appJunk are recorded before identifierJunk and
  // internetCaches are filtered. Within a category, earlier groups win over later ones.
  for (const char* category : {"appJunk", "identifierJunk", "internetCaches"}) {
    auto it = found.groups.find(category);
    if (it == found.groups.end()) continue;
    auto& groups = it->second;
    for (auto& group : groups) {
      auto& files = group.files;
      files.erase(std::remove_if(files.begin(), files.end(),
                                 [&](const AppFile& f) { return alreadyCovered(f.url().path()); }),
                  files.end());
      // Recorded only after the whole group is filtered, so repeats inside one group are not
      // removed against each other.
      for (const auto& f : files) reported.insert(f.url().path());
    }
    // A group left with no files is dropped.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const JunkGroup& g) { return g.files.empty(); }),
                 groups.end());
  }
}

}  // namespace

const std::vector<std::string>& junkCategories() {
  static const std::vector<std::string> mac{"systemCaches", "systemLogs", "trash",          "diskImages",
                                            "purgeable",    "appJunk",    "identifierJunk", "internetCaches"};
  static const std::vector<std::string> onLinux{"appJunk",       "identifierJunk",  "internetCaches",
                                              "thumbnails",    "packageCaches",   "developerCaches",
                                              "systemLogs",    "crashReports",    "trash"};
  // Chosen on each call, so the list follows the layout in force when it is read.
  return platform::JunkLocations::linuxLayout() ? onLinux : mac;
}

std::string junkCategoryLabel(const std::string& category) {
  static const std::map<std::string, std::string> mac{
      {"systemCaches", "System caches"}, {"systemLogs", "System logs"},         {"trash", "Trash"},
      {"diskImages", "Disk images"},     {"purgeable", "Purgeable space"},      {"appJunk", "Application junk"},
      {"identifierJunk", "Identifier junk"}, {"internetCaches", "Internet caches"}};
  static const std::map<std::string, std::string> onLinux{
      {"appJunk", "Application caches"}, {"identifierJunk", "User caches"},  {"internetCaches", "Browser caches"},
      {"thumbnails", "Thumbnails"},      {"packageCaches", "Package caches"}, {"developerCaches", "Developer caches"},
      {"systemLogs", "Logs"},            {"crashReports", "Crash reports"},  {"trash", "Trash"}};
  const auto& labels = platform::JunkLocations::linuxLayout() ? onLinux : mac;
  auto it = labels.find(category);
  return it != labels.end() ? it->second : category;
}

std::set<std::string> defaultCleanCategories() {
  std::set<std::string> chosen(junkCategories().begin(), junkCategories().end());
  // Only the Linux list has developerCaches, so on a macOS volume this erase changes nothing.
  chosen.erase("developerCaches");
  return chosen;
}

JunkFileFinderConfig junkConfigFor(const std::set<std::string>& chosen) {
  // An empty choice turns every category on. Chosen {"trash"} on macOS sets only trashFiles, while
  // an empty set turns on every macOS switch and leaves the Linux-only ones off.
  auto on = [&](const char* name) { return chosen.empty() || chosen.count(name) > 0; };
  const bool onLinux = platform::JunkLocations::linuxLayout();
  JunkFileFinderConfig config;
  config.systemCaches = !onLinux && on("systemCaches");
  config.systemLogs = on("systemLogs");
  config.dmgFiles = !onLinux && on("diskImages");
  config.trashFiles = on("trash");
  config.purgeableSpace = !onLinux && on("purgeable");
  // The application categories (caches and logs of installed and removed
  // applications, developer tools, browsers) are found together: which of them a
  // path belongs to depends on what the others claim, never on what was asked for.
  const bool apps = on("appJunk") || on("identifierJunk") || on("internetCaches");
  config.appCaches = apps;
  config.appLogs = apps;
  config.xcode = apps;
  config.internetCaches = apps;
  config.packageCaches = onLinux && on("packageCaches");
  config.thumbnails = onLinux && on("thumbnails");
  config.developerCaches = onLinux && on("developerCaches");
  config.crashReports = onLinux && on("crashReports");
  return config;
}

JunkFindings findJunk(const JunkFileFinderConfig& config, const std::vector<URL>& excluded, ProgressLine& progress,
                      const std::string& activity) {
  auto collector = std::make_shared<JunkCollector>();
  auto finder = JunkFileFinder::make();
  finder->delegate = collector;
  finder->exclubeFilesUrls = excluded;
  finder->start(config);
  // Each pass runs queued work for up to 0.1 s or until the finder completes. A stop request ends
  // the loop early, keeping whatever was found so far.
  while (!collector->done && !progress.stopRequested()) {
    platform::MainQueue::runUntil([&] { return collector->done; }, platform::seconds(0.1));
    if (!collector->done) progress.update({activity, collector->fraction, std::nullopt, std::nullopt, collector->current});
  }
  // The finder is stopped even after it completes, and the findings are reduced to one category
  // per path whether or not the scan finished.
  finder->stop();
  assignOneCategory(collector->found);
  collector->found.listings = finder->latestListings();
  return std::move(collector->found);
}

KnownFolderBytes JunkFindings::knownFolderBytes() const {
  if (!listings) return {};
  // The lambda holds its own copy of the shared pointer, so the listings outlive this
  // JunkFindings. Without listings, a default-constructed value is returned.
  return [listings = listings](const std::string& folder) { return listings->plainFolderDiskBytes(folder); };
}

}  // namespace tw::cli
