/*
 * Measures, confirms, runs and reports the removal of a list of paths. measureRemovalItems turns
 * paths into RemovalItems. plannedRemoval wraps them as a dry run, while runRemoval drives a
 * Deleter on the main queue and gathers one outcome per reported path through Collector.
 * printRemovalSummary and removalSummaryJSON write the resulting summary for people or for
 * scripts, and removalQuestion words the confirmation from its planned size.
 */
#include "cli/support/removal_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "cli/support/disk_measure.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "core/removal/deleter.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

// Collects the job's reports on the main queue.
class Collector final : public DeleterDelegate {
 public:
  // Items are indexed by path so that the deleter's reports can be matched back to the measured
  // item; with a duplicate path, the last item wins.
  Collector(const std::vector<RemovalItem>& items, ProgressLine& progress, ProgressWatcher* watcher)
      : _progress(progress), _watcher(watcher) {
    for (const auto& item : items) _items[item.path] = item;
  }
  void deleterCurrent(const std::string& path) override {
    _current = path;
    show();
  }
  void deleterProgress(double fraction) override {
    _fraction = fraction;
    show();
  }
  void deleterDeleted(const std::string& path, const std::optional<std::string>& error) override {
    // The deleter may report "/" for purgeable space; that becomes an outcome only when "/" was
    // itself one of the given items.
    if (path == "/" && !_items.count("/")) return;  // purgeable space: not asked for here
    // A deletion reported with an error message still counts as ok; the message is kept as the
    // reason.
    summary.outcomes.push_back({itemFor(path), RemovalOutcome::Status::ok, error.value_or("")});
  }
  // A code of zero or below carries no errno, so the failure is put down to the privileged helper.
  void deleterFailed(const std::string& path, std::int32_t code) override {
    // A link on the way is never followed: the path no longer leads where it was found.
    std::string reason = code == ELOOP ? "a folder on its way is now a symbolic link, which is not followed"
                         : code > 0    ? std::strerror(code)
                                       : "the privileged helper could not remove it";
    summary.outcomes.push_back({itemFor(path), RemovalOutcome::Status::failed, reason});
  }
  // A Photos failure is never retried from the command line: retry(false) declines it.
  void deleterPhotosFailed(bool, std::function<void(bool)> retry) override { retry(false); }
  void deleterCompleted() override { completed = true; }

  RemovalSummary summary;
  bool completed = false;

 private:
  RemovalItem itemFor(const std::string& path) const {
    auto it = _items.find(path);
    // A path that was not among the given items gets size 0 and a type guessed from the path, so
    // it adds nothing to the byte totals.
    return it != _items.end() ? it->second : RemovalItem{path, 0, itemTypeOf(path)};
  }
  void show() {
    // The watcher gets the fraction and current path, with no counts, whether or not a terminal
    // shows the line.
    if (_watcher) _watcher->progressed({"Removing", _fraction, std::nullopt, std::nullopt, _current});
    if (!_progress.enabled()) return;
    char percent[16];
    // Worked: a fraction of 0.425 gives "[ 42%] " in front of the current path.
    std::snprintf(percent, sizeof percent, "[%3d%%] ", static_cast<int>(std::floor(_fraction * 100)));
    _progress.update(percent + _current);
  }
  ProgressLine& _progress;
  ProgressWatcher* _watcher;
  std::map<std::string, RemovalItem> _items;
  std::string _current;
  double _fraction = 0;
};

const char* modeName(RemovalMode mode) {
  switch (mode) {
    case RemovalMode::trash: return "trash";
    case RemovalMode::shred: return "shred";
    default: return "delete";
  }
}

// "remove", "trash", "shred": what a dry run says it would do.
const char* verb(RemovalMode mode) {
  switch (mode) {
    case RemovalMode::trash: return "trash";
    case RemovalMode::shred: return "shred";
    default: return "remove";
  }
}

// "removed", "trashed", "shredded": the word of each line.
std::string doneVerb(RemovalMode mode) { return mode == RemovalMode::trash ? "trashed" : pastTense(mode); }

// Removing a name whose data another name keeps is an unlink, whatever the mode: it
// frees nothing and overwrites nothing. Moving it to the Trash is still a move.
bool unlinksOnly(const RemovalItem& item, RemovalMode mode) {
  return item.keptByOtherName && mode != RemovalMode::trash;
}

std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  // Sums saturate: when adding size would carry total past INT64_MAX, the result is INT64_MAX
  // instead of an overflow.
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

}  // namespace

std::string pastTense(RemovalMode mode) {
  switch (mode) {
    case RemovalMode::trash: return "moved to the Trash";
    case RemovalMode::shred: return "shredded";
    default: return "removed";
  }
}

namespace {

// The item's type from the status its measurement read, without looking again.
std::string typeOf(const Measurement& m) {
  // A measurement that failed is typed "file" without reading the path again.
  if (m.error) return "file";
  using platform::EntryKind;
  // Kinds other than regular file, folder or link map to mode 0, which leaves itemTypeOf to decide
  // from the path.
  const mode_t mode = m.kind == EntryKind::regular     ? S_IFREG
                      : m.kind == EntryKind::directory ? S_IFDIR
                      : m.kind == EntryKind::symlink   ? S_IFLNK
                                                       : 0;
  return itemTypeOf(m.path, mode);
}

}  // namespace

std::vector<RemovalItem> measureRemovalItems(const std::vector<std::string>& paths, ProgressLine& progress,
                                             const std::string& activity, KnownFolderBytes known) {
  std::vector<RemovalItem> items;
  // Sizes are the bytes a removal would free (SizeMeasure::freeable), and each measurement's
  // unreadable folders move into its item.
  for (auto& m : measureWithProgress(paths, SizeMeasure::freeable, progress, activity, std::move(known))) {
    RemovalItem item{m.path, m.bytes, typeOf(m), m.keptByOtherName, std::move(m.unreadable)};
    items.push_back(std::move(item));
  }
  return items;
}

bool RemovalSummary::anyFailed() const {
  for (const auto& outcome : outcomes) {
    if (outcome.status == RemovalOutcome::Status::failed) return true;
  }
  // Besides failed outcomes, three more cases count as a failure: root commands that need the
  // missing helper, root commands the helper did not run, and a helper error.
  return scriptsNeedHelper || scriptsNotRun > 0 || helperFailed;
}

bool RemovalSummary::complete() const {
  for (const auto& outcome : outcomes) {
    // One item whose size left out unreadable folders makes the whole summary incomplete.
    if (!outcome.item.unreadable.empty()) return false;
  }
  return true;
}

std::int64_t RemovalSummary::plannedBytes() const {
  std::int64_t total = 0;
  for (const auto& outcome : outcomes) {
    total = addSizes(total, outcome.item.bytes);
  }
  return total;
}

std::int64_t RemovalSummary::freedBytes() const {
  std::int64_t total = 0;
  for (const auto& outcome : outcomes) {
    if (outcome.status == RemovalOutcome::Status::ok) total = addSizes(total, outcome.item.bytes);
  }
  return total;
}

RemovalSummary plannedRemoval(std::vector<RemovalItem> items, RemovalMode mode) {
  RemovalSummary summary;
  summary.mode = mode;
  summary.dryRun = true;
  // Every item becomes a planned outcome with an empty reason, and nothing on disk is touched.
  for (auto& item : items) summary.outcomes.push_back({std::move(item), RemovalOutcome::Status::planned, ""});
  return summary;
}

bool confirm(const std::string& question) {
  // Without a terminal on standard input, the question is not asked and the answer is no.
  if (!isatty(STDIN_FILENO)) return false;
  ProgressLine::clearActive();
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  // Only an answer starting with y or Y agrees; an empty line or the end of input declines.
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::string removalQuestion(const RemovalSummary& planned, const std::string& what) {
  const RemovalMode mode = planned.mode;
  std::string size = formatSize(planned.plannedBytes());
  // The total left out unreadable folders, so the figure is a lower bound; for example "Move
  // caches (at least 2 MB) to the Trash?".
  if (!planned.complete()) size = "at least " + size;
  return (mode == RemovalMode::trash ? "Move " : mode == RemovalMode::shred ? "Shred " : "Remove ") + what + " (" +
         size + ")" + (mode == RemovalMode::trash ? " to the Trash?" : "?");
}

RemovalSummary runRemoval(const std::vector<RemovalItem>& items, const std::vector<std::string>& rootCommands,
                          RemovalMode mode, ProgressWatcher* watcher) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.path);
  // The progress line lives only for this call and is cleared before the summary is returned, so
  // nothing printed afterwards lands on it.
  ProgressLine progress;
  // Shared because it is handed to the deleter as its delegate, while this loop also reads its
  // completed flag and summary.
  auto collector = std::make_shared<Collector>(items, progress, watcher);
  auto deleter = Deleter::make(paths, {}, std::nullopt, rootCommands, false);
  deleter->isMoveToTrash = mode == RemovalMode::trash;
  deleter->isShredder = mode == RemovalMode::shred;
  // A command line never installs the helper on its own: `tidewell helper install` does.
  deleter->installHelperWhenNeeded = false;
  deleter->delegate = collector;
  deleter->start();
  bool stopped = false;
  // The main queue runs in slices of 0.1 s, where the deleter's reports arrive, and the watcher's
  // stop request is checked between slices. stop() is called at most once.
  while (!collector->completed) {
    if (!stopped && watcher && watcher->stopRequested()) {
      deleter->stop();  // the job still completes, once the item under way is done
      stopped = true;
    }
    platform::MainQueue::runUntil([&] { return collector->completed; }, platform::seconds(0.1));
  }
  progress.clear();
  // The helper figures are read from the deleter only after it has completed. mode is set here
  // because the collected summary does not know it.
  RemovalSummary summary = std::move(collector->summary);
  summary.mode = mode;
  summary.needHelper = deleter->pathsNeedingHelper();
  summary.scriptsNeedHelper = deleter->scriptsNeedingHelper();
  summary.scriptsNotRun = deleter->scriptsNotLaunched();
  summary.helperFailed = deleter->helperActionError();
  return summary;
}


bool printRemovalSummary(const RemovalSummary& summary, const PathDisplay& display, std::string_view command) {
  const RemovalMode mode = summary.mode;
  std::size_t done = 0, unlinked = 0, failed = 0;
  bool written = true;
  for (const auto& o : summary.outcomes) {
    // Each path goes through the display rule and then printableText, so control characters in
    // names are escaped.
    const std::string path = printableText(display.show(o.item.path));
    std::string line;
    if (o.status == RemovalOutcome::Status::failed) {
      ++failed;
      line = "failed " + path + ": " + printableText(o.reason);
    } else if (o.item.extra.contains("with")) {
      // Inside another given path: it goes (or went) with that one.
      const std::string folder = printableText(display.show(o.item.extra["with"].get<std::string>()));
      // An item carried along with another given path counts as done.
      line = (summary.dryRun ? std::string("would ") + verb(mode) : doneVerb(mode)) + " " + path + " with " + folder;
      ++done;
    } else if (unlinksOnly(o.item, mode)) {
      ++unlinked;
      line = std::string(summary.dryRun ? "would unlink " : "unlinked ") + path + "; another name keeps the data";
    } else {
      ++done;
      if (summary.dryRun) {
        line = std::string("would ") + verb(mode) + " " + path + " (" + formatSize(o.item.bytes) +
               (o.item.unreadable.empty() ? "" : ", incomplete") + ")";
      } else {
        line = doneVerb(mode) + " " + path;
      }
    }
    // Once a write has failed, the short-circuit skips later writes, but the loop still counts
    // every outcome.
    written = written && writeLine(line);
  }
  if (!summary.needHelper.empty() || summary.scriptsNeedHelper) {
    const std::size_t n = summary.needHelper.size();
    // Worked: one path and no root commands gives "1 path needs root rights…", and two paths give
    // "2 paths need…". These messages go to standard error, apart from the listing.
    printError(command, countText(n, "path", "paths") + (summary.scriptsNeedHelper ? " and the root commands" : "") +
                            (n == 1 && !summary.scriptsNeedHelper ? " needs" : " need") +
                            " root rights and the privileged helper is not available; install it with "
                            "`sudo tidewell helper install` and run the command again");
  }
  if (summary.scriptsNotRun > 0) {
    printError(command, "the privileged helper did not run " + std::to_string(summary.scriptsNotRun) +
                            " of the root commands (it runs only those of its installed uninstall catalogue; "
                            "see its log)");
  }
  if (summary.helperFailed) printError(command, "the privileged helper stopped answering");

  std::string line;
  if (summary.dryRun) {
    // The dry-run count includes unlinked items, and plannedBytes includes their sizes too.
    line = countText(done + unlinked, "item", "items") + ", " + formatSize(summary.plannedBytes()) +
           (mode == RemovalMode::trash ? " to move to the Trash" : " to free");
  } else {
    line = countText(done, "item", "items") + " " + pastTense(mode);
    if (unlinked) line += ", " + std::to_string(unlinked) + " unlinked (another name keeps the data)";
    // In trash mode the bytes moved are shown in parentheses rather than as freed.
    if (mode == RemovalMode::trash) line += " (" + formatSize(summary.freedBytes()) + ")";
    else line += ", " + formatSize(summary.freedBytes()) + " freed";
  }
  if (!summary.complete()) line += " (incomplete)";
  if (failed) line += ", " + std::to_string(failed) + " failed";
  // A blank line separates the per-item lines from the totals line.
  return written && writeLine("") && writeLine(line);
}

void reportIncomplete(std::string_view command, const RemovalSummary& summary, bool verbose) {
  std::vector<platform::SkippedFolder> unreadable;
  // The unreadable folders of every item are merged into one report.
  for (const auto& o : summary.outcomes) unreadable.insert(unreadable.end(), o.item.unreadable.begin(), o.item.unreadable.end());
  reportSkippedFolders(command, unreadable, verbose);
}

Json removalSummaryJSON(const RemovalSummary& summary) {
  Json items = Json::array();
  for (const auto& o : summary.outcomes) {
    // Starts from the shared item keys so each entry matches the listings' JSON; status, error,
    // unlinked and the extra keys follow.
    Item shared{o.item.path, o.item.bytes, o.item.type, Json::object(), o.item.unreadable};
    Json item = itemJSON(shared);
    item["status"] = o.status == RemovalOutcome::Status::planned ? "planned"
                     : o.status == RemovalOutcome::Status::ok    ? "ok"
                                                                  : "failed";
    if (o.status == RemovalOutcome::Status::failed) item["error"] = o.reason;
    if (unlinksOnly(o.item, summary.mode)) item["unlinked"] = true;
    for (const auto& [key, value] : o.item.extra.items()) {
      // The "with" path is written through setPathFields rather than being copied as it is.
      if (key == "with") setPathFields(item, value.get<std::string>(), "with");
      else item[key] = value;
    }
    items.push_back(std::move(item));
  }
  // A dry run moved nothing, so freedBytes and trashedBytes are both zero. Otherwise the freed
  // total goes under freedBytes or trashedBytes, depending on the mode.
  const std::int64_t moved = summary.dryRun ? 0 : summary.freedBytes();
  Json needHelper = Json::array();
  for (const auto& path : summary.needHelper) needHelper.push_back(path);
  return {{"dryRun", summary.dryRun},
          {"mode", modeName(summary.mode)},
          {"items", std::move(items)},
          {"size", summary.plannedBytes()},
          {"freedBytes", summary.mode == RemovalMode::trash ? 0 : moved},
          {"trashedBytes", summary.mode == RemovalMode::trash ? moved : 0},
          {"complete", summary.complete()},
          {"needHelper", std::move(needHelper)},
          {"rootCommandsNeedHelper", summary.scriptsNeedHelper},
          {"failed", summary.anyFailed()}};
}

}  // namespace tw::cli
