/*
 * The system-junk scan. `start` gives each scan its own gate, interruption context, progress and
 * shared listings, then runs `scan` on a serial work queue: system caches (or a Linux system's
 * categories), logs, Trash and purgeable space, each found item posted to the main queue tagged
 * with that scan's gate. The work queue then waits on the main queue while it reports the system
 * scan's end and starts a metadata query for disk images under the home folder. When the query
 * finishes, the application categories go to the AppJunkFinder with this scan's AppStage as its
 * delegate. Every delegate call passes through `deliver`, which runs it inside the scan's gate,
 * and `stop` clears the shared state under the mutex before it stops the gate, context, query and
 * application finder.
 */
#include "core/junk/junk_file_finder.h"

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "platform/dispatch.h"
#include "platform/junk_locations.h"
#include "platform/locations.h"
#include "platform/trash_folders.h"

namespace tw {

using platform::DispatchQueue;
using platform::JunkLocations;
using platform::QoS;
using platform::URL;

namespace {

// The metadata query's predicate for disk images; `diskImageStage` uses it and falls back to an
// empty result when the query rejects it.
const char* kDiskImageQuery = "kMDItemContentType == 'com.apple.disk-image-udif'";

// The size test comes first, so `compare` never reads past the end of `text`.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// `lstat` does not follow links, so a symbolic link counts as existing even when its target is
// gone; any failure, such as a missing item or a denied permission, gives false.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The file size when there is one, else the folder's size, else 0.
std::int64_t sizeOf(const URL& url, const SharedListings::Entry& entry, SharedListings& listings) {
  // A known size wins even when it is 0; only an entry with no size falls back to the folder's
  // measured size.
  if (entry.size) return *entry.size;
  if (entry.isDirectory) return listings.size(url);
  return 0;
}

// The same rule for an item found around an exclusion: its own file size first, then the folder's
// listed size.
std::int64_t sizeOf(const ReportableItem& item, SharedListings& listings) {
  if (item.fileSize) return *item.fileSize;
  if (item.isDirectory) return listings.size(item.url);
  return 0;
}

// Hands `child` of a listed folder to `report` with its size, or, when it holds an
// excluded path, what lies beside the way down to it (read through `parentFd` when
// given, else from its path without following links). Nothing when it is excluded.
void reportChild(const URL& childURL, const SharedListings::Entry& child, int parentFd,
                 const std::vector<URL>& excluded, SharedListings& listings,
                 const std::function<void(const File&)>& report) {
  // An excluded child is dropped whole; a file, or a folder with no excluded path inside, is
  // reported as one item.
  if (isExcludedURL(childURL, excluded)) return;
  if (!child.isDirectory || !holdsExcludedURL(childURL, excluded)) {
    report(File(childURL, sizeOf(childURL, child, listings)));
    return;
  }
  // With `parentFd` the breakdown reads relative to an already opened folder, as the Trash scan
  // does; -1 means read from the path.
  auto items = parentFd >= 0 ? itemsAroundExclusions(parentFd, child.name, childURL, excluded)
                             : itemsAroundExclusions(childURL, excluded);
  for (const auto& item : items) {
    // Checked per item, so a long breakdown stops midway when the scan is interrupted.
    if (FileFinderContext::currentIsInterrupted()) return;
    report(File(item.url, sizeOf(item, listings)));
  }
}

// The same for a single item known by its path (the diagnostics store, the extra
// cache item); nothing when it does not exist.
void reportItem(const URL& url, const std::vector<URL>& excluded, SharedListings& listings,
                const std::function<void(const File&)>& report) {
  if (isExcludedURL(url, excluded)) return;
  if (!holdsExcludedURL(url, excluded)) {
    // Only here is existence checked, because the item is not taken from a listing; its size comes
    // from the listings even for a file.
    if (exists(url.path())) report(File(url, listings.size(url)));
    return;
  }
  for (const auto& item : itemsAroundExclusions(url, excluded)) {
    if (FileFinderContext::currentIsInterrupted()) return;
    report(File(item.url, sizeOf(item, listings)));
  }
}

// Hands every child of `folder` to `report` (see reportChild), except the names in
// `skipped`. Returns at once when the scan is interrupted.
void reportChildren(const std::string& folder, const std::vector<std::string>& skipped,
                    const std::vector<URL>& excluded, SharedListings& listings,
                    const std::function<void(const File&)>& report) {
  // Marked as a directory so names appended to it resolve beneath it.
  const URL folderURL = URL::fileURL(folder, true);
  auto children = listings.entries(folderURL);
  // An unreadable or missing folder yields no listing and so nothing is reported.
  if (!children) return;
  for (const auto& child : *children) {
    if (FileFinderContext::currentIsInterrupted()) return;
    // Names are compared exactly and case-sensitively against the skipped list.
    if (std::find(skipped.begin(), skipped.end(), child.name) != skipped.end()) continue;
    reportChild(folderURL.appendingPathComponent(child.name, child.isDirectory), child, -1, excluded, listings,
                report);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Fixed data and the pure pieces

const std::vector<std::string>& JunkFileFinder::skippedCacheNames() {
  // A function-local static, built once on first use; C++ makes that first initialisation
  // thread-safe.
  static const std::vector<std::string> names{"CrashPlan",      "ColorSync",      "com.apple.desktop.admin.png",
                                              "Desktop Pictures", "com.apple.aned", "com.apple.aneuserd",
                                              "com.apple.amsengagementd.classicdatavault"};
  return names;
}

const std::string& JunkFileFinder::logNamePattern() {
  // Built once from the prefixes, giving
  // "^(?:install|system|wifi|fsck_apfs|fsck_hfs)(?:[^A-Za-z].+?)?\.log(?:\d+\.gz)?$". For example
  // "system.log", "fsck_apfs_error.log" and "install.log0.gz" match, while "systemstats.log" does
  // not, because a letter follows the prefix.
  static const std::string pattern = [] {
    const std::vector<std::string> prefixes{"install", "system", "wifi", "fsck_apfs", "fsck_hfs"};
    std::string joined;
    for (const auto& prefix : prefixes) joined += (joined.empty() ? "" : "|") + prefix;
    return "^(?:" + joined + R"()(?:[^A-Za-z].+?)?\.log(?:\d+\.gz)?$)";
  }();
  return pattern;
}

bool JunkFileFinder::isSystemLogName(const std::string& name) {
  // Compiled once; the pattern's ^ and $ make `regex_search` test the whole name, and three fixed
  // names are accepted before the expression is tried.
  static const std::regex expression(logNamePattern());
  if (name == "asl" || name == "DiagnosticMessages" || name == "daily.out") return true;
  return std::regex_search(name, expression);
}

// ---------------------------------------------------------------------------------
// Life cycle

// One scan's application stage as the application finder sees its delegate: passes the
// reports on while that scan runs, into that scan's progress. Made anew by each start,
// so the reports of a scan stopped and replaced never reach the next.
class JunkFileFinder::AppStage final : public AppJunkFinderDelegate {
 public:
  // The finder is held weakly, so a stage kept by the application finder never keeps the
  // JunkFileFinder alive.
  AppStage(std::weak_ptr<JunkFileFinder> finder, GatePtr gate, std::shared_ptr<Progress> progress)
      : _finder(std::move(finder)), _gate(std::move(gate)), _progress(std::move(progress)) {}

  const GatePtr& gate() const { return _gate; }
  const std::shared_ptr<Progress>& progress() const { return _progress; }

  void appJunkFinderCurrent(const URL& url) override {
    forward([&](JunkFileFinderDelegate& d) { d.junkFileFinderCurrent(url); });
  }
  void appJunkFinderProgress(double fraction) override {
    // Dropped after stop and until `applicationStage` sets `partTotal`; a fraction of 0.42 becomes
    // part progress 42 of 100.
    if (_gate->stopped() || _progress->partTotal <= 0) return;
    _progress->partProgress = static_cast<std::int64_t>(fraction * 100);
    _progress->reportPartProgress();
  }
  void appJunkFinderFoundAppJunk(const MacAppJunkFile& junk) override {
    forward([&](JunkFileFinderDelegate& d) { d.junkFileFinderFoundAppJunk(junk); });
  }
  void appJunkFinderFoundIdentifierJunk(const AppJunkFile& junk) override {
    forward([&](JunkFileFinderDelegate& d) { d.junkFileFinderFoundIdentifierJunk(junk); });
  }
  void appJunkFinderFoundInternetCache(const MacAppJunkFile& junk) override {
    forward([&](JunkFileFinderDelegate& d) { d.junkFileFinderFoundInternetCache(junk); });
  }
  void appJunkFinderCompleted() override {
    forward([](JunkFileFinderDelegate& d) { d.junkFileFinderCompleted(); });
  }

 private:
  template <class F>
  void forward(F&& call) {
    // Delivers through this stage's own gate, never the finder's current one, so after a restart
    // the old scan's reports are dropped.
    if (auto finder = _finder.lock()) finder->deliver(_gate, std::forward<F>(call));
  }
  std::weak_ptr<JunkFileFinder> _finder;
  GatePtr _gate;
  std::shared_ptr<Progress> _progress;
};

std::shared_ptr<JunkFileFinder> JunkFileFinder::make() { return make(AppJunkFinder::make()); }

// The constructor is private, so `make` is the only way to build a finder; the finder is owned by
// a shared_ptr before the weak delegate pointer and any later `weak_from_this` call are made.
std::shared_ptr<JunkFileFinder> JunkFileFinder::make(std::shared_ptr<AppJunkFinder> appFileFinder) {
  auto finder = std::shared_ptr<JunkFileFinder>(new JunkFileFinder(std::move(appFileFinder)));
  finder->appFileFinder->delegate = std::weak_ptr<AppJunkFinderDelegate>(finder);
  return finder;
}

JunkFileFinder::JunkFileFinder(std::shared_ptr<AppJunkFinder> finder)
    : appFileFinder(std::move(finder)), _queryQueue(platform::OperationQueue::make("JunkFileFinder.diskImages")) {}

// Returns a copy taken under the lock; it is null after `stop` and until the next `start`.
JunkFileFinder::GatePtr JunkFileFinder::currentGate() const {
  std::lock_guard lock(_mutex);
  return _gate;
}

template <class F>
void JunkFileFinder::post(const GatePtr& gate, F&& call) {
  // The queued block holds the finder weakly and keeps the gate of the scan that found the item,
  // not whichever gate is current when the block runs.
  std::weak_ptr<JunkFileFinder> weak = weak_from_this();
  DispatchQueue::main()->async([weak, gate, call = std::forward<F>(call)]() mutable {
    if (auto self = weak.lock()) self->deliver(gate, std::move(call));
  });
}

void JunkFileFinder::postItems(const GatePtr& gate, JunkCategory category, std::vector<JunkItem> items) {
  // An empty batch posts nothing to the main queue.
  if (items.empty()) return;
  post(gate, [category, items = std::move(items)](JunkFileFinderDelegate& d) {
    for (const auto& item : items) d.junkFileFinderFoundItem(category, item);
  });
}

template <class F>
void JunkFileFinder::deliver(const GatePtr& gate, F&& call) {
  // A null gate, as `currentGate` returns after `stop`, drops the call.
  if (!gate) return;
  gate->whileRunning([&] {
    // The delegate is locked at call time, so a released delegate receives nothing and the call is
    // not queued.
    if (auto d = delegate.get().lock()) call(*d);
  });
}

void JunkFileFinder::start(const JunkFileFinderConfig& config) {
  // The exclusion lists are copied into the application finder at each start; changes made during
  // a scan reach it only at the next start.
  appFileFinder->exclubeFilesUrls = exclubeFilesUrls.get();
  appFileFinder->exclubeAppUrls = exclubeAppUrls.get();
  appFileFinder->exclubeAppIds = exclubeAppIds.get();

  std::weak_ptr<JunkFileFinder> weak = weak_from_this();
  // A new gate for each scan; `stop` stops it, and every queued report of this scan checks it.
  auto gate = std::make_shared<ScanGate>();
  auto context = FileFinderContext::make([weak, gate](URL url) {
    if (auto self = weak.lock()) self->deliver(gate, [&](JunkFileFinderDelegate& d) { d.junkFileFinderCurrent(url); });
  });
  auto queue = DispatchQueue::makeSerial("start(config:)", QoS::userInitiated);
  // Four parts: `scan` finishes three of them on the work queue on either layout, and the
  // application finder's fraction drives the last. The callback delivers through this scan's gate,
  // so progress after stop is dropped.
  auto scanProgress = std::make_shared<Progress>(std::vector<std::int64_t>{1, 1, 1, 12}, [weak, gate](double fraction) {
    if (auto self = weak.lock()) {
      self->deliver(gate, [&](JunkFileFinderDelegate& d) { d.junkFileFinderProgress(fraction); });
    }
  });
  // This scan's application stage: the application finder holds it until its end
  // report, so each scan's stage reports to that scan only.
  auto stage = std::make_shared<AppStage>(weak, gate, scanProgress);
  // One scan's stages share their listings: no folder is read twice.
  auto listings = std::make_shared<SharedListings>();
  {
    std::lock_guard lock(_mutex);
    interrupter = context;  // an earlier scan keeps running unless it was stopped
    progress = scanProgress;
    _gate = gate;
    // Replaced at start, so `latestListings` refers to the newest scan even while it is still
    // running.
    _latestListings = listings;
  }
  // `config` is captured by value, so the scan keeps its own copy whatever the caller does later.
  startScan(context, queue, [weak, config, stage, listings] {
    if (auto self = weak.lock()) self->scan(config, stage, listings);
  });
}

std::shared_ptr<SharedListings> JunkFileFinder::latestListings() const {
  std::lock_guard lock(_mutex);
  return _latestListings;
}

void JunkFileFinder::stop() {
  std::shared_ptr<FileFinderContext> context;
  GatePtr gate;
  platform::MetadataQueryPtr query;
  {
    std::lock_guard lock(_mutex);
    // The members are taken out under the lock, so a second `stop` finds them null and only stops
    // the application finder again.
    context = std::move(interrupter);
    gate = std::move(_gate);
    query = std::move(_query);
    interrupter = nullptr;
    _gate = nullptr;
    _query = nullptr;
  }
  // Outside the lock: a delegate call holding the gate may itself call stop().
  if (gate) gate->stop();
  if (context) context->interrupt();
  if (query) query->stop();
  // The application finder is stopped even when no scan was running.
  appFileFinder->stop();
}

// ---------------------------------------------------------------------------------
// The scan, on the work queue

void JunkFileFinder::scan(const JunkFileFinderConfig& config, const StagePtr& stage, const ListingsPtr& listings) {
  const GatePtr& gate = stage->gate();
  Progress* scanProgress = stage->progress().get();
  // Read once for the work-queue stages; the disk-image handler reads the list again when it runs.
  const std::vector<URL> excluded = exclubeFilesUrls.get();
  // Each branch finishes one part here, so the three `finishPart` calls keep the parts in step on
  // both layouts.
  if (JunkLocations::linuxLayout()) {
    scanLinuxSystem(config, gate, excluded, *listings);
    scanProgress->finishPart();
  } else {
    if (config.systemCaches) scanSystemCaches(gate, excluded, *listings);
    scanProgress->finishPart();
    if (config.systemLogs) scanLogs(gate, excluded, *listings);
  }
  scanProgress->finishPart();
  if (config.trashFiles) scanTrash(gate, excluded, *listings);
  if (config.purgeableSpace) measurePurgeableSpace(gate);
  scanProgress->finishPart();

  // A stopped scan reports nothing more, so it need not wait for the main queue.
  if (FileFinderContext::currentIsInterrupted()) return;
  std::weak_ptr<JunkFileFinder> weak = weak_from_this();
  // The work queue blocks until the main queue has reported the system scan's end and started the
  // disk-image stage; locking `self` keeps the finder alive for that block.
  DispatchQueue::main()->sync([&] {
    auto self = weak.lock();
    if (!self) return;
    deliver(gate, [](JunkFileFinderDelegate& d) { d.junkFileFinderSystemScanCompleted(); });
    diskImageStage(config, stage, listings);
  });
}

void JunkFileFinder::scanSystemCaches(const GatePtr& gate, const std::vector<URL>& excluded,
                                      SharedListings& listings) {
  // Each stage checks for interruption on entry and between steps, so a stopped scan returns
  // quickly.
  if (FileFinderContext::currentIsInterrupted()) return;
  const auto folder = JunkLocations::localCaches();
  if (!folder) return;
  const auto& skipped = skippedCacheNames();
  reportChildren(*folder, skipped, excluded, listings, [&](const File& file) {
    post(gate, [file](JunkFileFinderDelegate& d) { d.junkFileFinderFoundSystemCache(file); });
  });
  if (FileFinderContext::currentIsInterrupted()) return;
  // The extra cache item is optional and is reported through the same rules as any single path.
  if (auto extra = JunkLocations::extraSystemCache()) {
    reportItem(URL::fileURL(*extra), excluded, listings, [&](const File& file) {
      post(gate, [file](JunkFileFinderDelegate& d) { d.junkFileFinderFoundSystemCache(file); });
    });
  }
}

void JunkFileFinder::scanLogs(const GatePtr& gate, const std::vector<URL>& excluded, SharedListings& listings) {
  if (FileFinderContext::currentIsInterrupted()) return;
  if (auto folder = JunkLocations::localLogs()) {
    reportChildren(*folder, {}, excluded, listings, [&](const File& file) {
      post(gate, [file](JunkFileFinderDelegate& d) { d.junkFileFinderFoundSystemLog(file); });
    });
  }
  // Shared by the diagnostics store and the system log folder, so both report as system logs.
  auto reportLog = [&](const File& file) {
    post(gate, [file](JunkFileFinderDelegate& d) { d.junkFileFinderFoundSystemLog(file); });
  };
  if (FileFinderContext::currentIsInterrupted()) return;
  if (auto store = JunkLocations::diagnosticsStore()) reportItem(URL::fileURL(*store), excluded, listings, reportLog);
  // The system log folder: chosen names only, and the exclusions hold here as well.
  const URL logFolder = URL::fileURL(JunkLocations::systemLogFolder(), true);
  // The listing comes from the scan's shared listings, so a folder already read by an earlier
  // stage is not read again.
  if (auto children = listings.entries(logFolder)) {
    for (const auto& child : *children) {
      if (FileFinderContext::currentIsInterrupted()) return;
      if (!isSystemLogName(child.name)) continue;
      reportChild(logFolder.appendingPathComponent(child.name, child.isDirectory), child, -1, excluded, listings,
                  reportLog);
    }
  }
}

void JunkFileFinder::scanTrash(const GatePtr& gate, const std::vector<URL>& excluded, SharedListings& listings) {
  if (FileFinderContext::currentIsInterrupted()) return;
  // Keyed by device and inode, so the same Trash reached through two mounts is listed once.
  std::set<std::pair<dev_t, ino_t>> seen;  // one Trash seen from two mounts is listed once
  for (const auto& location : JunkLocations::trashFolders()) {
    // Only a Trash that passes its checks is listed, through the descriptors checked.
    auto trash = platform::OpenTrash::open(location);
    // A Trash that fails to open, or whose identity was already inserted, is skipped.
    if (!trash || !seen.insert(trash->identity()).second) continue;
    const URL folderURL = URL::fileURL(location.filesPath(), true);
    // The folder is listed through the opened descriptor, not by its path.
    auto children = listings.entries(trash->filesFd(), folderURL);
    if (!children) continue;
    for (const auto& child : *children) {
      if (FileFinderContext::currentIsInterrupted()) return;
      // The Trash's descriptor is passed on, so a breakdown around exclusions reads relative to
      // the opened folder.
      reportChild(folderURL.appendingPathComponent(child.name, child.isDirectory), child, trash->filesFd(), excluded,
                  listings, [&](const File& file) {
                    post(gate, [file](JunkFileFinderDelegate& d) { d.junkFileFinderFoundTrashItem(file); });
                  });
    }
  }
}

void JunkFileFinder::measurePurgeableSpace(const GatePtr& gate) {
  if (FileFinderContext::currentIsInterrupted()) return;
  const std::int64_t estimate = JunkLocations::purgeableSpaceEstimate();
  // A negative estimate means none is available and nothing is reported; 0 is still reported.
  if (estimate < 0) return;
  // Purgeable space is reported as one item at the root URL.
  File file(URL::fileURL("/"), estimate);
  post(gate, [file](JunkFileFinderDelegate& d) { d.junkFileFinderFoundPurgeableSpace(file); });
}

// ---------------------------------------------------------------------------------
// Disk images and applications, on the main queue

void JunkFileFinder::diskImageStage(const JunkFileFinderConfig& config, const StagePtr& stage,
                                    const ListingsPtr& listings) {
  const GatePtr& gate = stage->gate();
  // When skipped, an empty list is still reported and the scan goes on; a stopped scan's report is
  // dropped and `applicationStage` then returns.
  if (!config.dmgFiles || gate->stopped()) {
    finishDiskImages(config, stage, {}, listings);
    return;
  }
  auto query = platform::MetadataQuery::make();
  std::weak_ptr<platform::MetadataQuery> weakQuery = query;
  std::weak_ptr<JunkFileFinder> weak = weak_from_this();
  query->setOperationQueue(_queryQueue);
  query->setFolderListings(listings->folderListings());
  // The handler holds the query weakly, so the query and its own handler do not keep each other
  // alive.
  query->setDidFinishGatheringHandler([weak, weakQuery, config, stage, listings] {
    auto self = weak.lock();
    auto gathered = weakQuery.lock();
    if (!self || !gathered) return;
    // Stopped once gathered, so its results do not change while they are read.
    gathered->stop();
    const std::string home = platform::Locations::home();
    const std::vector<URL> excluded = self->exclubeFilesUrls.get();
    std::vector<File> images;
    for (const auto& item : gathered->results()) {
      if (!item) continue;
      auto path = item->stringValue(platform::kMDItemPath);
      auto size = item->int64Value(platform::kMDItemFSSize);
      // Items without a path or size are dropped, as are any outside the home folder.
      if (!path || !size || !startsWith(*path, home)) continue;
      URL url = URL::fileURL(*path);
      if (isExcludedURL(url, excluded)) continue;
      images.emplace_back(std::move(url), *size);
    }
    // `finishDiskImages` is queued on the main queue, so the application stage starts there.
    DispatchQueue::main()->async([weak, config, stage, listings, images = std::move(images)] {
      if (auto self = weak.lock()) self->finishDiskImages(config, stage, images, listings);
    });
  });
  {
    std::lock_guard lock(_mutex);
    // Stored only while this scan is still current, so `stop` can end it; a query for an already
    // stopped scan is never stored.
    if (_gate == gate) _query = query;
  }
  // If the predicate or start fails, the scan carries on with an empty image list.
  if (!query->setPredicate(kDiskImageQuery) || !query->start()) {
    query->stop();
    finishDiskImages(config, stage, {}, listings);
  }
}

void JunkFileFinder::finishDiskImages(const JunkFileFinderConfig& config, const StagePtr& stage,
                                      const std::vector<File>& images, const ListingsPtr& listings) {
  // Reported even when empty, so the delegate always hears about disk images before the
  // application stage begins.
  deliver(stage->gate(), [&](JunkFileFinderDelegate& d) { d.junkFileFinderFoundDiskImages(images); });
  applicationStage(config, stage, listings);
}

void JunkFileFinder::applicationStage(const JunkFileFinderConfig& config, const StagePtr& stage,
                                      const ListingsPtr& listings) {
  // A stopped scan ends here without any completion report.
  if (stage->gate()->stopped()) return;
  // Setting the total lets the application finder's fractions through to the last progress part.
  stage->progress()->partTotal = 100;
  // With no application category chosen, the scan completes at once.
  if (!config.appCaches && !config.appLogs && !config.xcode && !config.internetCaches) {
    deliver(stage->gate(), [](JunkFileFinderDelegate& d) { d.junkFileFinderCompleted(); });
    return;
  }
  // The stage, not the finder, is the application finder's delegate for this scan, so its reports
  // carry this scan's gate.
  appFileFinder->start(config, listings, stage);
}

// ---------------------------------------------------------------------------------
// The application finder's reports (main queue)

void JunkFileFinder::appJunkFinderCurrent(const URL& url) {
  // The finder's own delegate methods go to whichever scan is current; after `stop` the gate is
  // null and they are dropped.
  deliver(currentGate(), [&](JunkFileFinderDelegate& d) { d.junkFileFinderCurrent(url); });
}

void JunkFileFinder::appJunkFinderProgress(double fraction) {
  std::shared_ptr<Progress> scanProgress;
  {
    std::lock_guard lock(_mutex);
    scanProgress = progress;
  }
  // Progress stays set after `stop`, but its callback delivers through its scan's stopped gate, so
  // nothing reaches the delegate.
  if (!scanProgress || scanProgress->partTotal <= 0) return;
  scanProgress->partProgress = static_cast<std::int64_t>(fraction * 100);
  scanProgress->reportPartProgress();
}

void JunkFileFinder::appJunkFinderFoundAppJunk(const MacAppJunkFile& junk) {
  deliver(currentGate(), [&](JunkFileFinderDelegate& d) { d.junkFileFinderFoundAppJunk(junk); });
}

void JunkFileFinder::appJunkFinderFoundIdentifierJunk(const AppJunkFile& junk) {
  deliver(currentGate(), [&](JunkFileFinderDelegate& d) { d.junkFileFinderFoundIdentifierJunk(junk); });
}

void JunkFileFinder::appJunkFinderFoundInternetCache(const MacAppJunkFile& junk) {
  deliver(currentGate(), [&](JunkFileFinderDelegate& d) { d.junkFileFinderFoundInternetCache(junk); });
}

void JunkFileFinder::appJunkFinderCompleted() {
  deliver(currentGate(), [](JunkFileFinderDelegate& d) { d.junkFileFinderCompleted(); });
}

}  // namespace tw
