/*
 * Runs the shared duplicate finder to its end on the calling thread. The search's settings go to
 * the finder, and a listener becomes its delegate, echoing each report on the progress line. The
 * main queue is then pumped until the completion report arrives. A stop request reaches the finder
 * only once, and the delegate is dropped before the findings are moved out.
 */
#include "cli/support/duplicate_search.h"

#include "cli/support/progress_line.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

// Receives the finder's reports on the main thread and keeps the progress line.
class Listener final : public DuplicateFileFinderDelegate {
 public:
  Listener(ProgressLine& progress, const std::string& activity)
      : _state{activity, std::nullopt, std::nullopt, std::nullopt, ""}, _progress(progress) {}

  void duplicateFileFinderCurrent(const URL& url) override {
    _state.current = url.path();
    _progress.update(_state);
  }
  void duplicateFileFinderProgress(double progress) override {
    _state.fraction = progress;
    _progress.update(_state);
  }
  // Keeps both kinds of groups as they come; `done` is what ends the waiting loop in
  // findDuplicates.
  void duplicateFileFinderCompleted(const DuplicateGroups& duplicates, const DuplicateGroups& similar) override {
    found = {duplicates, similar};
    done = true;
  }

  DuplicateFindings found;
  bool done = false;

 private:
  ProgressState _state;
  ProgressLine& _progress;
};

}  // namespace

DuplicateFindings findDuplicates(const DuplicateSearch& search, ProgressLine& progress, const std::string& activity) {
  auto finder = DuplicateFileFinder::shared();
  finder->setRootFolderURLs(search.roots);
  finder->setExcludePaths(search.excludedPaths);
  finder->setExcludeExtensions(search.excludedExtensions);
  finder->setIncludeHiddenFolders(search.includeHidden);
  finder->setMinFileSize(search.minFileSize);
  finder->setUsesHashCache(search.useHashCache);
  auto listener = std::make_shared<Listener>(progress, activity);
  finder->delegate = listener;
  finder->start(search.onlyDuplicates);
  // A stopped search still sends its completion, with the groups it settled.
  bool stopped = false;
  // Each pass waits at most a tenth of a second, so a stop request is noticed within that time
  // even while the finder reports nothing.
  while (!listener->done) {
    if (!stopped && progress.stopRequested()) {
      finder->stop();
      stopped = true;
    }
    platform::MainQueue::runUntil([&] { return listener->done; }, platform::seconds(0.1));
  }
  // The delegate is released before the findings are moved out, so the finder no longer holds this
  // listener.
  finder->delegate.reset();
  return std::move(listener->found);
}

}  // namespace tw::cli
