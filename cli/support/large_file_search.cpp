/*
 * Runs the large file finder to its end for a command. The finder reports from its own queue while
 * the caller pumps the main queue and reads the collector, so one mutex guards every member of the
 * collector.
 */
#include "cli/support/large_file_search.h"

#include <mutex>

#include "cli/support/progress_line.h"
#include "core/space/large_file_finder.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

// Collects the finder's reports, which arrive on the finder's own queue.
class LargeFileCollector final : public LargeFileFinderDelegate {
 public:
  void largeFileFinderCurrent(const URL& url) override {
    std::lock_guard lock(_mutex);
    _current = url.path();
  }
  // Completion and the result are set under the same lock, so done() never turns true before the
  // files are stored.
  void largeFileFinderCompleted(const std::vector<File>& files) override {
    std::lock_guard lock(_mutex);
    _files = files;
    _done = true;
  }
  bool done() const {
    std::lock_guard lock(_mutex);
    return _done;
  }
  std::string current() const {
    std::lock_guard lock(_mutex);
    return _current;
  }
  std::vector<File> takeFiles() {
    std::lock_guard lock(_mutex);
    return std::move(_files);
  }

 private:
  mutable std::mutex _mutex;
  std::string _current;
  std::vector<File> _files;
  bool _done = false;
};

}  // namespace

std::vector<File> findLargeFiles(std::int64_t minimum, const std::vector<URL>& excluded, ProgressLine& progress,
                                 const std::string& activity, std::optional<bool> includesHidden) {
  auto collector = std::make_shared<LargeFileCollector>();
  auto finder = LargeFileFinder::make();
  finder->delegate = collector;
  finder->exclubeFilesUrls = excluded;
  finder->includesHiddenItems = includesHidden;
  finder->start(minimum);
  while (!collector->done()) {
    // Unlike the junk scan, a stop request discards everything and returns no files.
    if (progress.stopRequested()) {
      finder->stop();
      return {};
    }
    platform::MainQueue::runUntil([&] { return collector->done(); }, platform::seconds(0.1));
    // No fraction is known for this search, so the line shows only the folder being read.
    if (!collector->done()) progress.update({activity, std::nullopt, std::nullopt, std::nullopt, collector->current()});
  }
  return collector->takeFiles();
}

}  // namespace tw::cli
