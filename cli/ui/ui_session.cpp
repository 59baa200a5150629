/*
 * Holds the state that the page's request threads share with the main thread: the current scan
 * catalogue, one pending job, the running activity and its progress, the last clean and undo, and
 * a version counter that wakes the event streams. Request methods check each request under _mutex,
 * store at most one pending Job and wake the main queue. The main thread then calls hasWork() and
 * runWork(), which runs the scan, clean or undo outside the lock and publishes the result under
 * it, followed by changed(). The read methods take the lock and answer from the catalogue, or with
 * nothing before the first scan.
 */
#include "cli/ui/ui_session.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "cli/support/home_folder.h"
#include "platform/image/image_service.h"
#include "platform/image/png_encoder.h"
#include "platform/locations.h"

namespace tw::cli::ui {
namespace {

// The size passed to createThumbnail for each preview.
constexpr int kThumbnailSize = 160;

bool within(const std::string& path, const std::string& folder) {
  // "/a/b" and "/a" are within "/a"; "/ab" is not, thanks to the '/' test.
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

platform::TimePoint now() { return platform::Scheduler::current().now(); }

const char* modeName(RemovalMode mode) {
  switch (mode) {
    case RemovalMode::trash: return "trash";
    case RemovalMode::shred: return "shred";
    // RemovalMode::remove falls here and shows as "delete", the page's own word.
    default: return "delete";
  }
}

}  // namespace

// _lastPageSeen starts now, so the idle limit counts from the start even before any page opens.
UiSession::UiSession(FullScanSettings settings, platform::Duration idleLimit)
    : _settings(std::move(settings)),
      _idleLimit(idleLimit),
      _display(_settings.common.root.empty() ? std::string() : absolutePath(_settings.common.root),
               platform::Locations::home()),
      _lastPageSeen(now()) {}

// ---------------------------------------------------------------------------------
// Requests

std::optional<Refusal> UiSession::accept(Job job) {
  // Every caller holds _mutex. Only one job at a time: a job still pending or one running both
  // give 409, such as "busy scanning".
  if (_shuttingDown) return Refusal{503, "tidewell is ending"};
  if (_pending || _activity != Activity::idle) return Refusal{409, std::string("busy ") + activityName()};
  _pending = std::move(job);
  changed();
  // Wakes the main thread, which waits on the main queue.
  platform::DispatchQueue::main()->async([] {});
  return std::nullopt;
}

std::optional<Refusal> UiSession::requestScan() {
  std::lock_guard lock(_mutex);
  return accept({Job::Kind::scan, {}, RemovalMode::trash});
}

std::optional<Refusal> UiSession::requestClean(std::uint32_t scan, const std::vector<std::uint32_t>& ids,
                                               RemovalMode mode) {
  std::lock_guard lock(_mutex);
  // Item numbers belong to one scan, so numbers from an earlier scan are refused as a whole.
  if (!_catalogue || scan != _catalogue->number()) return Refusal{409, "these items are of another scan"};
  if (ids.empty()) return Refusal{400, "nothing selected"};
  for (auto id : ids) {
    const CatalogueItem* item = _catalogue->item(id);
    if (!item) return Refusal{400, "item " + std::to_string(id) + " is not in this scan"};
    // One item that is trashed or removed already refuses the whole request.
    if (item->state != ItemState::present) {
      return Refusal{409, _display.show(item->path) + " was already removed"};
    }
  }
  // Refused when the choice would remove every copy of a duplicate group.
  if (auto reason = _catalogue->refusal(ids)) return Refusal{409, *reason};
  return accept({Job::Kind::clean, ids, mode});
}

std::optional<Refusal> UiSession::requestUndo(std::uint32_t clean) {
  std::lock_guard lock(_mutex);
  // Only the latest clean; runScan drops _lastClean, so nothing can be undone after a new scan.
  if (!_lastClean || _lastClean->number != clean) return Refusal{409, "only the last clean can be undone"};
  if (_lastClean->undone) return Refusal{409, "it was undone already"};
  if (_lastClean->trashed.empty()) return Refusal{409, "nothing of it went to the Trash"};
  return accept({Job::Kind::undo, {}, RemovalMode::trash});
}

void UiSession::requestStop() {
  std::lock_guard lock(_mutex);
  // During a clean or an undo this does nothing; stopRequested() reads _stopScan only while
  // scanning.
  if (_activity == Activity::scanning) _stopScan = true;
}

// ---------------------------------------------------------------------------------
// What the page reads

const char* UiSession::activityName() const {
  switch (_activity) {
    case Activity::scanning: return "scanning";
    case Activity::cleaning: return "cleaning";
    case Activity::restoring: return "restoring";
    default: return "idle";
  }
}

Json UiSession::stateJSON() const {
  std::lock_guard lock(_mutex);
  // "starting": a job was accepted but runWork() has not taken it yet.
  Json out = {{"activity", _pending && _activity == Activity::idle ? "starting" : activityName()}};
  if (_progress) {
    Json progress = {{"activity", _progress->activity}, {"current", _display.show(_progress->current)}};
    progress["fraction"] = _progress->fraction ? Json(*_progress->fraction) : Json(nullptr);
    if (_progress->items) progress["items"] = *_progress->items;
    out["progress"] = std::move(progress);
  } else {
    out["progress"] = nullptr;
  }
  out["scan"] = _catalogue ? Json(_catalogue->number()) : Json(nullptr);
  // Counts each change to the results, so the page knows when to fetch /results again.
  out["results"] = _resultsVersion;
  if (_lastClean) {
    Json items = Json::array();
    for (const auto& o : _lastClean->outcomes) {
      items.push_back({{"path", o.path}, {"ok", o.ok}, {"reason", o.reason}, {"helper", o.needsHelper}});
    }
    out["clean"] = {{"number", _lastClean->number}, {"mode", modeName(_lastClean->mode)}, {"items", items},
                    {"size", _lastClean->bytes}, {"canUndo", !_lastClean->trashed.empty() && !_lastClean->undone}};
  } else {
    out["clean"] = nullptr;
  }
  if (_lastUndo) {
    Json items = Json::array();
    for (const auto& o : *_lastUndo) items.push_back({{"path", o.path}, {"ok", o.ok}, {"reason", o.reason}});
    out["undo"] = {{"items", items}};
  } else {
    out["undo"] = nullptr;
  }
  out["message"] = _message;
  return out;
}

std::optional<Json> UiSession::resultsJSON() const {
  std::lock_guard lock(_mutex);
  if (!_catalogue) return std::nullopt;
  return _catalogue->toJSON();
}

std::optional<Json> UiSession::nodeJSON(std::uint32_t node) const {
  std::lock_guard lock(_mutex);
  if (!_catalogue) return std::nullopt;
  Json out = _catalogue->nodeJSON(node);
  if (out.is_null()) return std::nullopt;
  return out;
}

std::optional<std::string> UiSession::treemap(std::uint32_t node, int width, int height) const {
  std::lock_guard lock(_mutex);
  if (!_catalogue) return std::nullopt;
  return _catalogue->treemap(node, width, height);
}

std::optional<std::string> UiSession::thumbnail(std::uint32_t id) {
  std::string path;
  std::uint32_t scan;
  {
    std::lock_guard lock(_mutex);
    if (!_catalogue) return std::nullopt;
    const CatalogueItem* item = _catalogue->item(id);
    if (!item || item->state != ItemState::present ||
        item->category != "similarImages") {
      return std::nullopt;
    }
    // Cached per item number for the current scan only.
    if (auto it = _thumbnails.find(id); it != _thumbnails.end()) return it->second;
    path = item->path;
    scan = _catalogue->number();
  }
  // Decoded outside the lock: the page asks for several at once.
  auto bitmap = platform::image::createThumbnail(path, kThumbnailSize);
  if (!bitmap) return std::nullopt;
  auto png = platform::image::encodePng(*bitmap);
  if (!png) return std::nullopt;
  std::lock_guard lock(_mutex);
  // Cached only if the same scan is still current: a scan finished meanwhile cleared the cache and
  // reused the numbers, and this picture would then stand for another item.
  if (_catalogue && _catalogue->number() == scan) _thumbnails.emplace(id, *png);
  return png;
}

// ---------------------------------------------------------------------------------
// Event streams and open pages

void UiSession::changed() {
  // The caller holds _mutex.
  ++_version;
  _changedCv.notify_all();
}

std::uint64_t UiSession::waitForChange(std::uint64_t seen, platform::Duration timeout) {
  std::unique_lock lock(_mutex);
  // Wakes on a new version, on shutdown, or at the timeout; on a timeout the returned version
  // equals `seen`.
  _changedCv.wait_for(lock, timeout, [&] { return _version != seen || _shuttingDown.load(); });
  return _version;
}

void UiSession::pageOpened() {
  std::lock_guard lock(_mutex);
  ++_openPages;
  _lastPageSeen = now();
}

void UiSession::pageClosed() {
  std::lock_guard lock(_mutex);
  --_openPages;
  _lastPageSeen = now();
}

bool UiSession::idleTooLong() const {
  std::lock_guard lock(_mutex);
  // With a 5-minute limit and the last page closed 6 minutes ago, this is true; with any page
  // open, it is never true.
  return _openPages == 0 && now() - _lastPageSeen >= _idleLimit;
}

void UiSession::shutdown() {
  std::lock_guard lock(_mutex);
  _shuttingDown = true;
  // So every stream that waits wakes and sees the flag.
  changed();
}

// Called from runUndo; runScan and runClean pass this session as the progress line's watcher.
void UiSession::progressed(const ProgressState& state) {
  std::lock_guard lock(_mutex);
  _progress = state;
  changed();
}

bool UiSession::stopRequested() const {
  // Read without the lock first, so shutdown answers at once.
  if (_shuttingDown.load()) return true;
  {
    std::lock_guard lock(_mutex);
    if (_activity == Activity::scanning && _stopScan.load()) return true;
  }
  return idleTooLong();
}

// ---------------------------------------------------------------------------------
// The jobs, on the main thread

bool UiSession::hasWork() const {
  std::lock_guard lock(_mutex);
  return _pending.has_value();
}

void UiSession::runWork() {
  Job job;
  {
    std::lock_guard lock(_mutex);
    if (!_pending) return;
    // The job is taken and the activity set in one locked step, so a new request gets 409 from
    // then on.
    job = std::move(*_pending);
    _pending.reset();
    _activity = job.kind == Job::Kind::scan ? Activity::scanning
                : job.kind == Job::Kind::clean ? Activity::cleaning : Activity::restoring;
    // A stop sent during an earlier scan must not end this one.
    _stopScan = false;
    _progress.reset();
    _message.clear();
    changed();
  }
  // Runs without the lock, so the page keeps reading state and progress.
  switch (job.kind) {
    case Job::Kind::scan: runScan(); break;
    case Job::Kind::clean: runClean(job); break;
    case Job::Kind::undo: runUndo(); break;
  }
  std::lock_guard lock(_mutex);
  _activity = Activity::idle;
  _progress.reset();
  changed();
}

void UiSession::runScan() {
  ProgressLine progress(stderr, false, 80);  // the page shows it, not the terminal
  progress.setWatcher(this);
  const FullScan scan = runFullScan(_settings, progress);
  // A new number: the items of the last scan are refused from now on. Only this
  // thread changes _scans.
  const std::uint32_t number = _scans + 1;
  // Built outside the lock, since it can take a while.
  auto catalogue = std::make_shared<ScanCatalogue>(scan, buildScanReport(scan, _settings), number);
  std::lock_guard lock(_mutex);
  _scans = number;
  _catalogue = std::move(catalogue);
  // Thumbnails are keyed by item number and the numbers now belong to the new scan, so the cache
  // and the last clean and undo go.
  _thumbnails.clear();
  _lastClean.reset();
  _lastUndo.reset();
  ++_resultsVersion;
  // A stopped scan still replaces the catalogue with what it found.
  if (scan.stopped) _message = "The scan was stopped: what it found so far is shown.";
}

void UiSession::runClean(const Job& job) {
  // The paths of the chosen items, each once, and none inside another chosen one
  // (it goes with it).
  std::vector<std::string> chosen;
  std::vector<Outcome> refused;
  RemovalMode mode = job.mode;
  {
    std::lock_guard lock(_mutex);
    for (auto id : job.ids) {
      // requestClean checked each id, and no scan can replace the catalogue while this job runs.
      const CatalogueItem& item = *_catalogue->item(id);
      // Moving what is in the Trash to the Trash would only rename it.
      if (item.category == "trash" && mode == RemovalMode::trash) {
        refused.push_back({_display.show(item.path), false, "already in the Trash: choose Delete to empty it", false});
        continue;
      }
      chosen.push_back(item.path);
    }
  }
  // Sorting puts a folder before its contents, and the within() test drops them: "/a", "/a/b",
  // "/ab" keep "/a" and "/ab".
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::vector<std::string> paths;
  std::vector<platform::TrashedItem> identities;
  for (const auto& path : chosen) {
    if (!paths.empty() && within(path, paths.back())) continue;
    paths.push_back(path);
    if (mode == RemovalMode::trash) {
      // Recorded before the removal, while the item is still in place, so undo can find it later.
      if (auto identity = platform::trashedItemFor(path)) identities.push_back(*identity);
    }
  }
  // What each frees, measured now as the command line measures it: disk space, each
  // file once, nothing for data another name keeps.
  ProgressLine progress(stderr, false, 80);  // the page shows it, not the terminal
  progress.setWatcher(this);
  // Measuring and removal run only when something is left after the refusals.
  std::vector<RemovalItem> items =
      paths.empty() ? std::vector<RemovalItem>{} : measureRemovalItems(paths, progress, "Measuring");

  RemovalSummary summary = items.empty() ? RemovalSummary{} : runRemoval(items, {}, mode, this);

  std::lock_guard lock(_mutex);
  // Each clean gets the next number; the items refused above come first in its outcomes.
  CleanRecord record{++_cleans, mode, std::move(refused), 0, {}, false};
  std::set<std::string> needHelper(summary.needHelper.begin(), summary.needHelper.end());
  for (const auto& outcome : summary.outcomes) {
    const std::string& path = outcome.item.path;
    const bool ok = outcome.status == RemovalOutcome::Status::ok;
    const bool helper = needHelper.count(path) > 0;
    std::string reason = outcome.reason;
    // A path the helper must remove gets this reason in place of the outcome's own.
    if (helper) reason = "needs the privileged helper (install it with `sudo tidewell helper install`)";
    record.outcomes.push_back({_display.show(path), ok, reason, helper});
    if (!ok) continue;
    record.bytes += outcome.item.bytes;
    // Marks the path and everything the catalogue holds inside it, so those are refused in later
    // cleans.
    _catalogue->setState(path, mode == RemovalMode::trash ? ItemState::trashed : ItemState::removed);
    for (const auto& identity : identities) {
      // Only trashed items whose removal succeeded can be put back.
      if (identity.originalPath == path) record.trashed.push_back(identity);
    }
  }
  if (summary.helperFailed) _message = "The privileged helper stopped answering; some items may remain.";
  _lastClean = std::move(record);
  _lastUndo.reset();
  ++_resultsVersion;
}

void UiSession::runUndo() {
  std::vector<platform::TrashedItem> trashed;
  {
    std::lock_guard lock(_mutex);
    // Copied under the lock; requestUndo checked that _lastClean exists, and no scan can drop it
    // while this job runs.
    trashed = _lastClean->trashed;
  }
  std::vector<Outcome> outcomes;
  std::vector<std::string> restored;
  for (std::size_t i = 0; i < trashed.size(); ++i) {
    // Shutdown or the idle limit ends the undo early; what was not tried stays undoable.
    if (stopRequested()) break;
    // The fraction counts items done: with 3 items it reports 0, 0.33 and 0.67.
    progressed({"Putting back", static_cast<double>(i) / trashed.size(), std::nullopt, std::nullopt,
                trashed[i].originalPath});
    std::string message;
    const int error = platform::restoreFromTrash(trashed[i], &message);
    outcomes.push_back({_display.show(trashed[i].originalPath), error == 0, message, false});
    if (error == 0) restored.push_back(trashed[i].originalPath);
  }
  std::lock_guard lock(_mutex);
  for (const auto& path : restored) _catalogue->setState(path, ItemState::present);
  // What did not come back stays undoable; what did is done.
  std::vector<platform::TrashedItem> left;
  for (const auto& item : _lastClean->trashed) {
    if (std::find(restored.begin(), restored.end(), item.originalPath) == restored.end()) left.push_back(item);
  }
  _lastClean->trashed = std::move(left);
  // Undone only when nothing is left, so a partial undo can be tried again.
  _lastClean->undone = _lastClean->trashed.empty();
  _lastUndo = std::move(outcomes);
  ++_resultsVersion;
}

}  // namespace tw::cli::ui
