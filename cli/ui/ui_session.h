// The state behind the page of `tidewell ui`: the current scan and what it offers,
// the one job running (a scan, a clean or an undo), its progress, the outcome of the
// last clean, and how many pages are open. The server's threads ask for jobs and read
// the state; the jobs run on the main thread, which drives the engine's main queue,
// one at a time. Nothing here knows HTTP.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/support/full_scan.h"
#include "cli/support/json_output.h"
#include "cli/support/progress_line.h"
#include "cli/support/removal_session.h"
#include "cli/ui/scan_catalogue.h"
#include "platform/dispatch.h"
#include "platform/trash_restore.h"

namespace tw::cli::ui {

// How long the server waits with no page open before it ends.
inline constexpr platform::Duration kIdleLimit = std::chrono::minutes(5);

// A request the session turned down: an HTTP status and the reason for the page.
struct Refusal {
  int status = 409;
  std::string message;
};

class UiSession final : public ProgressWatcher {
 public:
  explicit UiSession(FullScanSettings settings, platform::Duration idleLimit = kIdleLimit);

  // --- From the server's threads. Each answers none when the job was accepted.
  std::optional<Refusal> requestScan();
  // Removes the items `ids` of scan `scan` (the page's numbers) in `mode`.
  std::optional<Refusal> requestClean(std::uint32_t scan, const std::vector<std::uint32_t>& ids, RemovalMode mode);
  // Puts back what clean number `clean` sent to the Trash.
  std::optional<Refusal> requestUndo(std::uint32_t clean);
  // Ends the running scan early (what it found so far is shown).
  void requestStop();

  // {"activity", "progress", "scan", "results", "clean", "undo", "message"}: what the
  // page shows outside the results; "results" changes whenever they do.
  Json stateJSON() const;
  std::optional<Json> resultsJSON() const;
  std::optional<Json> nodeJSON(std::uint32_t node) const;
  std::optional<std::string> treemap(std::uint32_t node, int width, int height) const;
  // A small PNG preview of image item `id` of the current scan, made once and kept.
  std::optional<std::string> thumbnail(std::uint32_t id);

  // Waits until the state differs from `seen` (or `timeout` passes, or the session
  // ends) and returns the state's version.
  std::uint64_t waitForChange(std::uint64_t seen, platform::Duration timeout);
  void pageOpened();
  void pageClosed();

  // --- On the main thread.
  bool hasWork() const;
  // Runs the job asked for, if any, to its end.
  void runWork();
  // No page has been open for the idle limit (by the scheduler's clock).
  bool idleTooLong() const;
  // Asks the running job to stop and every event stream to end.
  void shutdown();
  bool isShuttingDown() const { return _shuttingDown.load(); }
  // The same from a signal handler: only marks the end (the running job stops at its
  // next check); shutdown() follows on the main thread.
  void endSoon() { _shuttingDown.store(true); }

  // ProgressWatcher: the jobs' progress, and whether they should end early.
  void progressed(const ProgressState& state) override;
  bool stopRequested() const override;

 private:
  enum class Activity { idle, scanning, cleaning, restoring };
  struct Job {
    enum class Kind { scan, clean, undo } kind;
    std::vector<std::uint32_t> ids;
    RemovalMode mode = RemovalMode::trash;
  };
  struct Outcome {
    std::string path;  // as the page shows it
    bool ok = false;
    std::string reason;
    bool needsHelper = false;
  };
  struct CleanRecord {
    std::uint32_t number = 0;
    RemovalMode mode = RemovalMode::trash;
    std::vector<Outcome> outcomes;
    std::int64_t bytes = 0;
    std::vector<platform::TrashedItem> trashed;  // what can be put back
    bool undone = false;
  };

  std::optional<Refusal> accept(Job job);  // with _mutex held
  void changed();                          // with _mutex held
  void runScan();
  void runClean(const Job& job);
  void runUndo();
  const char* activityName() const;

  const FullScanSettings _settings;
  const platform::Duration _idleLimit;
  PathDisplay _display;

  mutable std::mutex _mutex;
  std::condition_variable _changedCv;
  std::uint64_t _version = 0;
  std::uint64_t _resultsVersion = 0;
  Activity _activity = Activity::idle;
  std::optional<Job> _pending;
  std::optional<ProgressState> _progress;
  std::shared_ptr<ScanCatalogue> _catalogue;
  std::uint32_t _scans = 0;
  std::optional<CleanRecord> _lastClean;
  std::optional<std::vector<Outcome>> _lastUndo;
  std::uint32_t _cleans = 0;
  std::string _message;
  std::map<std::uint32_t, std::string> _thumbnails;  // of the current scan
  int _openPages = 0;
  platform::TimePoint _lastPageSeen;

  std::atomic<bool> _shuttingDown{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "endSoon() is called from a signal handler");
  std::atomic<bool> _stopScan{false};
};

}  // namespace tw::cli::ui
