/*
 * Bridges the search engine to its delegate. start() runs a search on a serial background queue,
 * converts the engine's groups into Duplicate values and posts them to the main queue. progress()
 * and current() fold the engine's reports into at most one waiting main-queue hop each. Every hop
 * holds only a weak reference to the finder and looks up the delegate when it runs, so nothing is
 * delivered to a finder or delegate that is gone by then. The report fields are shared between the
 * searching thread and the main queue, and they are read and written under _reportMutex.
 */
#include "dff/duplicate_finder.h"

#include <sys/stat.h>

#include <cmath>

#include "platform/dispatch.h"

namespace tw {

using platform::DispatchQueue;

std::optional<platform::image::Bitmap> Photo::createImageThumbnail(const std::string& path, int width) {
  return DFFPhoto::createThumbnail(path, width);
}

bool Photo::isImage(const std::string& path) { return DFFPhoto::isImage(path); }

std::optional<platform::image::Bitmap> Photo::createThumbnailIfIsImage(const std::string& path, int width) {
  struct stat info {};
  // A path that stat cannot reach gives no thumbnail, and the image check is never asked. stat
  // follows links, so a link to an existing file passes this test.
  if (::stat(path.c_str(), &info) != 0 || !isImage(path)) return std::nullopt;
  return createImageThumbnail(path, width);
}

std::shared_ptr<DuplicateFileFinder> DuplicateFileFinder::shared() {
  // A function-local static is initialised once, thread-safely, on the first call, and every later
  // call returns the same pointer.
  static std::shared_ptr<DuplicateFileFinder> instance = std::make_shared<DuplicateFileFinder>();
  return instance;
}

DuplicateGroups DuplicateFileFinder::convert(const DFFGroups& groups) {
  DuplicateGroups converted;
  converted.reserve(groups.size());
  for (const auto& group : groups) {
    std::vector<Duplicate> items;
    items.reserve(group.size());
    for (const auto& item : group) {
      File file(item->url, item->size);
      // Items whose dynamic type is DFFPhoto become photo members carrying their library id. Every
      // other item becomes a plain file member, and both kinds keep the item's check.
      if (const auto* photo = dynamic_cast<const DFFPhoto*>(item.get())) {
        items.push_back(Duplicate::photo(Photo{photo->id, std::move(file)}, photo->check));
      } else {
        items.push_back(Duplicate::file(std::move(file), item->check));
      }
    }
    converted.push_back(std::move(items));
  }
  return converted;
}

void DuplicateFileFinder::start(bool isOnlyDuplicates) {
  // One serial queue for every search: searches run one after another, in the
  // order they were started. Kept for the life of the process (never torn down
  // during exit).
  static const auto& queue = *new std::shared_ptr<DispatchQueue>(DispatchQueue::makeSerial("start(isOnlyDuplicates:)"));
  // The strong reference held by the queued block keeps the finder alive until the search and
  // conversion finish, even if every other owner lets go.
  auto self = shared_from_this();
  // Taken now, so a stop() right after this call ends the search even if it
  // has not started running yet.
  std::uint64_t ticket = searchTicket();
  queue->async([self, isOnlyDuplicates, ticket] {
    DFFResult result = self->find(isOnlyDuplicates, ticket);
    // Conversion happens on the search queue, not on the main one. The groups are wrapped in
    // shared_ptr so that the main-queue block captures pointers rather than the groups themselves.
    auto duplicates = std::make_shared<DuplicateGroups>(convert(result.duplicateFiles));
    auto similar = std::make_shared<DuplicateGroups>(convert(result.similarFiles));
    // Only a weak reference crosses to the main queue, so delivery is skipped if the finder has
    // been destroyed by then.
    std::weak_ptr<DuplicateFileFinder> weakSelf = self;
    DispatchQueue::main()->async([weakSelf, duplicates, similar] {
      auto finder = weakSelf.lock();
      if (!finder) return;
      if (auto delegate = finder->delegate.lock()) delegate->duplicateFileFinderCompleted(*duplicates, *similar);
    });
  });
}

void DuplicateFileFinder::progress(double value) {
  {
    std::lock_guard lock(_reportMutex);
    _latestProgress = value;
    // A hop is made only for a visible change (a thousandth or more), and only
    // one waits at a time: it delivers the latest value when it runs.
    if (_progressPending || std::abs(value - _queuedProgress) < kProgressQuantum) return;
    _progressPending = true;
    _queuedProgress = value;
  }
  std::weak_ptr<DuplicateFileFinder> weakSelf = weak_from_this();
  DispatchQueue::main()->async([weakSelf] {
    auto finder = weakSelf.lock();
    if (!finder) return;
    double latest = 0;
    {
      std::lock_guard lock(finder->_reportMutex);
      // The flag is cleared under the same lock as the read. A report made after this block queues
      // its own hop, and one made before it is already in `latest`.
      finder->_progressPending = false;
      latest = finder->_latestProgress;
    }
    if (auto delegate = finder->delegate.lock()) delegate->duplicateFileFinderProgress(latest);
  });
}

void DuplicateFileFinder::current(const URL& url) {
  {
    std::lock_guard lock(_reportMutex);
    _latestCurrent = url;
    // Unlike progress, every new URL counts as a change. While a hop waits, later URLs only
    // overwrite _latestCurrent, so the delegate sees the newest one and may miss those in between.
    if (_currentPending) return;
    _currentPending = true;
  }
  std::weak_ptr<DuplicateFileFinder> weakSelf = weak_from_this();
  DispatchQueue::main()->async([weakSelf] {
    auto finder = weakSelf.lock();
    if (!finder) return;
    URL latest;
    {
      std::lock_guard lock(finder->_reportMutex);
      finder->_currentPending = false;
      latest = finder->_latestCurrent;
    }
    if (auto delegate = finder->delegate.lock()) delegate->duplicateFileFinderCurrent(latest);
  });
}

std::shared_ptr<TWPhotoLibraryLoader::Library> TWPhotoLibraryLoader::fromPath(const std::string&) { return nullptr; }

std::vector<TWPhotoLibraryLoader::Asset> TWPhotoLibraryLoader::fetchAssets(const std::vector<std::string>&,
                                                                         const std::shared_ptr<Library>&) {
  return {};
}

std::optional<URL> SystemPhotoLibraryFinder::getSystemPhotoLibraryPath(const std::string&) { return std::nullopt; }

}  // namespace tw
