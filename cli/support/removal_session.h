// What the removing commands (rm, uninstall, junk --clean) share: measuring what each
// path frees, asking before removing, running the removal job with a progress line,
// and reporting each path and a summary, for people or as one JSON document whose
// shape is the same for a dry run and a real run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/support/disk_measure.h"
#include "cli/support/json_output.h"
#include "cli/support/path_display.h"
#include "platform/skipped_folders.h"

namespace tw::cli {

class ProgressLine;
class ProgressWatcher;

enum class RemovalMode { remove, trash, shred };

struct RemovalItem {
  std::string path;
  std::int64_t bytes = 0;        // the disk space removing it frees, measured before
  std::string type = "file";     // "file", "folder", … as it was before the removal
  bool keptByOtherName = false;  // a file whose data another hard link outside keeps
  std::vector<platform::SkippedFolder> unreadable = {};  // parts the figure leaves out
  Json extra = Json::object();   // more keys for JSON ("app", "with")
};

// The paths measured in one run (each file once; data kept by a name outside counts
// nothing), showing `activity` on `progress`. A path that cannot be examined gets 0.
// `known` gives figures of folders a scan has just walked (see DiskMeasure).
std::vector<RemovalItem> measureRemovalItems(const std::vector<std::string>& paths, ProgressLine& progress,
                                             const std::string& activity = "Measuring", KnownFolderBytes known = {});

struct RemovalOutcome {
  enum class Status { planned, ok, failed };
  RemovalItem item;
  Status status = Status::planned;
  std::string reason;  // why it failed
};

struct RemovalSummary {
  RemovalMode mode = RemovalMode::remove;
  bool dryRun = false;
  std::vector<RemovalOutcome> outcomes;     // in the order the job reported them
  std::vector<std::string> needHelper;      // failed for lack of rights; no helper to take them
  bool scriptsNeedHelper = false;           // root commands that could not run
  std::size_t scriptsNotRun = 0;            // root commands the helper did not run
  bool helperFailed = false;
  bool anyFailed() const;
  bool complete() const;                    // every figure counts all it names
  std::int64_t plannedBytes() const;        // of every item
  std::int64_t freedBytes() const;          // of the items that went (0 for a dry run)
};

// A summary of nothing done yet: every item planned.
RemovalSummary plannedRemoval(std::vector<RemovalItem> items, RemovalMode mode);

// Asks `question` on the terminal; true only for an answer starting with y or Y.
// False at once when standard input is not a terminal.
bool confirm(const std::string& question);
// "Remove 3 items (1.2 MB)?", "Move 1 item (at least 4 KB) to the Trash?"
std::string removalQuestion(const RemovalSummary& planned, const std::string& what);

// Runs the removal job over `items` (and `rootCommands` through the helper), showing
// the current path and progress on standard error when it is a terminal, and to
// `watcher` when given. When the watcher asks to stop, the job is stopped and its end
// awaited: what was not reached yet is neither removed nor reported.
RemovalSummary runRemoval(const std::vector<RemovalItem>& items, const std::vector<std::string>& rootCommands,
                          RemovalMode mode, ProgressWatcher* watcher = nullptr);

// "removed", "moved to the Trash", "shredded".
std::string pastTense(RemovalMode mode);
// One line per path ("removed PATH", "would remove PATH (4 KB)", "unlinked PATH;
// another name keeps the data", "failed PATH: reason"), then the summary, through the
// checked output; messages about the helper on standard error as `command`. False
// when the output could not be written.
bool printRemovalSummary(const RemovalSummary& summary, const PathDisplay& display, std::string_view command);
// Names on standard error, as `command`, the folders the figures leave out (each one
// with `verbose`).
void reportIncomplete(std::string_view command, const RemovalSummary& summary, bool verbose);
// {"dryRun", "mode", "items": [{path, size, type, status, …}], "size", "freedBytes",
//  "trashedBytes", "complete", "needHelper", "rootCommandsNeedHelper", "failed"}
Json removalSummaryJSON(const RemovalSummary& summary);

}  // namespace tw::cli
