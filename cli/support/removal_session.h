// What the removing commands (rm, uninstall) share: measuring what a path frees,
// asking before removing, running the removal job with a progress line, and printing
// one line per path and a summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::cli {

enum class RemovalMode { remove, trash, shred };

struct RemovalItem {
  std::string path;
  std::int64_t bytes = 0;  // allocated bytes under it, measured before the removal
};

struct RemovalOutcome {
  std::string path;
  bool ok = false;
  std::string reason;      // why it failed
  std::int64_t bytes = 0;
};

struct RemovalSummary {
  std::vector<RemovalOutcome> outcomes;     // in the order the job reported them
  std::int64_t freedBytes = 0;              // of the items that went
  std::vector<std::string> needHelper;      // failed for lack of rights; no helper to take them
  bool scriptsNeedHelper = false;           // root commands that could not run
  bool helperFailed = false;
  bool anyFailed() const;
};

// The allocated bytes of `path` and everything inside it, each file counted once,
// links not followed, other file systems not entered. 0 when it cannot be read.
std::int64_t allocatedSize(const std::string& path);

// Asks `question` on the terminal; true only for an answer starting with y or Y.
// False at once when standard input is not a terminal.
bool confirm(const std::string& question);

// Runs the removal job over `items` (and `rootCommands` through the helper), showing
// the current path and progress on standard error when it is a terminal.
RemovalSummary runRemoval(const std::vector<RemovalItem>& items, const std::vector<std::string>& rootCommands,
                          RemovalMode mode);

// "removed", "moved to the Trash", "shredded".
std::string pastTense(RemovalMode mode);
// One line per path ("removed PATH", "failed PATH: reason") and the summary.
void printRemovalSummary(const RemovalSummary& summary, RemovalMode mode);
nlohmann::ordered_json removalSummaryJSON(const RemovalSummary& summary, RemovalMode mode);

}  // namespace tw::cli
