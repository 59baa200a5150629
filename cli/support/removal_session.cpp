#include "cli/support/removal_session.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "cli/support/progress_line.h"
#include "cli/support/table.h"
#include "core/removal/deleter.h"
#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

struct SizeWalk {
  static inline std::set<std::pair<dev_t, ino_t>>* seen = nullptr;
  static inline std::int64_t total = 0;
  static int visit(const char*, const struct stat* st, int type, FTW*) {
    if (type == FTW_NS || type == FTW_DNR) return 0;
    if (st->st_nlink > 1 && !S_ISDIR(st->st_mode) && !seen->insert({st->st_dev, st->st_ino}).second) return 0;
    total += static_cast<std::int64_t>(st->st_blocks) * 512;
    return 0;
  }
};

// Collects the job's reports on the main queue.
class Collector final : public DeleterDelegate {
 public:
  explicit Collector(const std::vector<RemovalItem>& items, ProgressLine& progress) : _progress(progress) {
    for (const auto& item : items) _bytes[item.path] = item.bytes;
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
    if (path == "/" && !_bytes.count("/")) return;  // purgeable space: not asked for here
    RemovalOutcome outcome{path, true, error.value_or(""), byteCount(path)};
    summary.freedBytes += outcome.bytes;
    summary.outcomes.push_back(std::move(outcome));
  }
  void deleterFailed(const std::string& path, std::int32_t code) override {
    std::string reason = code > 0 ? std::strerror(code) : "the privileged helper could not remove it";
    summary.outcomes.push_back({path, false, reason, byteCount(path)});
  }
  void deleterPhotosFailed(bool, std::function<void(bool)> retry) override { retry(false); }
  void deleterCompleted() override { completed = true; }

  RemovalSummary summary;
  bool completed = false;

 private:
  std::int64_t byteCount(const std::string& path) const {
    auto it = _bytes.find(path);
    return it == _bytes.end() ? 0 : it->second;
  }
  void show() {
    if (!_progress.enabled()) return;
    char percent[16];
    std::snprintf(percent, sizeof percent, "[%3d%%] ", static_cast<int>(std::floor(_fraction * 100)));
    _progress.update(percent + _current);
  }
  ProgressLine& _progress;
  std::map<std::string, std::int64_t> _bytes;
  std::string _current;
  double _fraction = 0;
};

}  // namespace

bool RemovalSummary::anyFailed() const {
  for (const auto& outcome : outcomes) {
    if (!outcome.ok) return true;
  }
  return scriptsNeedHelper || helperFailed;
}

std::int64_t allocatedSize(const std::string& path) {
  std::set<std::pair<dev_t, ino_t>> seen;
  SizeWalk::seen = &seen;
  SizeWalk::total = 0;
  nftw(path.c_str(), &SizeWalk::visit, 64, FTW_PHYS | FTW_MOUNT);
  SizeWalk::seen = nullptr;
  return SizeWalk::total;
}

bool confirm(const std::string& question) {
  if (!isatty(STDIN_FILENO)) return false;
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

RemovalSummary runRemoval(const std::vector<RemovalItem>& items, const std::vector<std::string>& rootCommands,
                          RemovalMode mode) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.path);
  ProgressLine progress;
  auto collector = std::make_shared<Collector>(items, progress);
  auto deleter = Deleter::make(paths, {}, std::nullopt, rootCommands, false);
  deleter->isMoveToTrash = mode == RemovalMode::trash;
  deleter->isShredder = mode == RemovalMode::shred;
  // A command line never installs the helper on its own: `tidewell helper install` does.
  deleter->installHelperWhenNeeded = false;
  deleter->delegate = collector;
  deleter->start();
  while (!collector->completed) platform::MainQueue::runUntil([&] { return collector->completed; }, platform::seconds(0.1));
  progress.clear();
  RemovalSummary summary = std::move(collector->summary);
  summary.needHelper = deleter->pathsNeedingHelper();
  summary.scriptsNeedHelper = deleter->scriptsNeedingHelper();
  summary.helperFailed = deleter->helperActionError();
  return summary;
}

std::string pastTense(RemovalMode mode) {
  switch (mode) {
    case RemovalMode::trash: return "moved to the Trash";
    case RemovalMode::shred: return "shredded";
    default: return "removed";
  }
}

void printRemovalSummary(const RemovalSummary& summary, RemovalMode mode) {
  std::size_t failed = 0;
  for (const auto& o : summary.outcomes) {
    if (o.ok) {
      std::printf("%s %s\n", mode == RemovalMode::trash ? "trashed" : mode == RemovalMode::shred ? "shredded" : "removed",
                  printableText(o.path).c_str());
    } else {
      ++failed;
      std::printf("failed %s: %s\n", printableText(o.path).c_str(), o.reason.c_str());
    }
  }
  if (!summary.needHelper.empty() || summary.scriptsNeedHelper) {
    std::fprintf(stderr,
                 "tidewell: %zu path%s%s need%s root rights and the privileged helper is not available; "
                 "install it with `tidewell helper install` and run the command again\n",
                 summary.needHelper.size(), summary.needHelper.size() == 1 ? "" : "s",
                 summary.scriptsNeedHelper ? " and the root commands" : "",
                 summary.needHelper.size() == 1 && !summary.scriptsNeedHelper ? "s" : "");
  }
  if (summary.helperFailed) std::fprintf(stderr, "tidewell: the privileged helper stopped answering\n");
  std::size_t done = summary.outcomes.size() - failed;
  std::printf("\n%zu item%s %s", done, done == 1 ? "" : "s", pastTense(mode).c_str());
  if (mode == RemovalMode::trash) std::printf(" (%s)", platform::formatByteCount(summary.freedBytes).c_str());
  else std::printf(", %s freed", platform::formatByteCount(summary.freedBytes).c_str());
  if (failed) std::printf(", %zu failed", failed);
  std::printf("\n");
}

nlohmann::ordered_json removalSummaryJSON(const RemovalSummary& summary, RemovalMode mode) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& o : summary.outcomes) {
    nlohmann::ordered_json item = {{"path", o.path}, {"status", o.ok ? "ok" : "failed"}, {"bytes", o.bytes}};
    if (!o.ok) item["error"] = o.reason;
    items.push_back(item);
  }
  return {{"mode", mode == RemovalMode::trash ? "trash" : mode == RemovalMode::shred ? "shred" : "delete"},
          {"items", items},
          {"freedBytes", mode == RemovalMode::trash ? 0 : summary.freedBytes},
          {"trashedBytes", mode == RemovalMode::trash ? summary.freedBytes : 0},
          {"needHelper", summary.needHelper},
          {"rootCommandsNeedHelper", summary.scriptsNeedHelper},
          {"failed", summary.anyFailed()}};
}

}  // namespace tw::cli
