#include "core/space/large_file_finder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/dispatch.h"
#include "platform/junk_locations.h"
#include "platform/locations.h"

namespace tw {

using platform::kMDItemFSLinkCount;
using platform::kMDItemFSOtherPaths;
using platform::kMDItemFSSize;
using platform::kMDItemPath;

std::shared_ptr<LargeFileFinder> LargeFileFinder::make() {
  std::shared_ptr<LargeFileFinder> finder(new LargeFileFinder());
  finder->registerForNotifications();
  return finder;
}

LargeFileFinder::LargeFileFinder()
    : query(platform::MetadataQuery::make()), _queue(platform::OperationQueue::make("LargeFileFinder")) {}

void LargeFileFinder::registerForNotifications() {
  std::weak_ptr<LargeFileFinder> weak = weak_from_this();
  query->setDidUpdateHandler([weak] {
    if (auto self = weak.lock()) self->didUpdateWithNotification();
  });
  query->setDidFinishGatheringHandler([weak] {
    if (auto self = weak.lock()) self->didFinishGatheringWithNotification();
  });
}

void LargeFileFinder::enqueue(void (*body)(LargeFileFinder&)) {
  std::weak_ptr<LargeFileFinder> weak = weak_from_this();
  _queue->addOperation([weak, body] {
    if (auto self = weak.lock()) body(*self);
  });
}

void LargeFileFinder::start(std::int64_t minSize) {
  _stopped.store(false);
  query->setPredicate("kMDItemFSSize >= " + std::to_string(minSize));
  query->setNotificationBatchingInterval(platform::seconds(0.1));
  _queue->setMaxConcurrentOperationCount(1);
  query->setSortDescriptors({{kMDItemFSSize, false}});
  query->setOperationQueue(_queue);
  query->setIncludesHiddenItems(includesHiddenItems.value_or(platform::JunkLocations::linuxLayout()));
  _queue->setUnderlyingQueue(platform::DispatchQueue::global(platform::QoS::defaultQoS));
  // No search scope: the index's default scope is the home folder.
  enqueue([](LargeFileFinder& self) {
    if (self.query->start()) return;
    self.query->stop();
    if (auto delegate = self.delegate.lock()) delegate->largeFileFinderCompleted({});
  });
}

void LargeFileFinder::stop() {
  // At once, not in turn: reports already queued (or under way, when the delegate
  // itself stops) must not follow.
  _stopped.store(true);
  enqueue([](LargeFileFinder& self) { self.query->stop(); });
}

void LargeFileFinder::didUpdateWithNotification() {
  enqueue([](LargeFileFinder& self) {
    auto results = self.query->results();
    if (results.empty()) return;
    // Sorted largest first, so the last one is the smallest found so far.
    auto path = results.back()->stringValue(kMDItemPath);
    if (!path) return;
    if (self._stopped.load()) return;
    if (auto delegate = self.delegate.lock()) delegate->largeFileFinderCurrent(URL::fileURL(*path));
  });
}

void LargeFileFinder::didFinishGatheringWithNotification() {
  enqueue([](LargeFileFinder& self) {
    self.query->stop();  // no live updates after the first complete answer
    const std::string home = platform::Locations::home();
    std::vector<File> files;
    for (const auto& item : self.query->results()) {
      if (!item) continue;
      auto size = item->int64Value(kMDItemFSSize);
      if (!size) continue;
      // A file with several names is listed once, under the first of its names (most
      // recognisable first) that is in the home folder and not excluded.
      std::optional<URL> url = self.listedURL(*item, home);
      if (!url) continue;
      auto linkCount = item->int64Value(kMDItemFSLinkCount).value_or(1);
      files.emplace_back(std::move(*url), *size, static_cast<std::uint32_t>(std::max<std::int64_t>(1, linkCount)));
    }
    auto delegate = self.delegate.lock();
    if (!delegate || self._stopped.load()) return;
    if (!files.empty()) delegate->largeFileFinderCurrent(files.back().url());
    if (self._stopped.load()) return;
    delegate->largeFileFinderCompleted(files);
  });
}

std::optional<URL> LargeFileFinder::listedURL(const platform::MetadataItem& item, const std::string& home) const {
  auto path = item.stringValue(kMDItemPath);
  if (!path) return std::nullopt;
  std::vector<std::string> names{std::move(*path)};
  if (auto others = item.stringArrayValue(kMDItemFSOtherPaths)) {
    names.insert(names.end(), std::make_move_iterator(others->begin()), std::make_move_iterator(others->end()));
  }
  for (const auto& name : names) {
    if (name.compare(0, home.size(), home) != 0) continue;
    URL url = URL::fileURL(name);
    if (!isExcluded(url)) return url;
  }
  return std::nullopt;
}

bool LargeFileFinder::isExcluded(const URL& url) const {
  const std::string path = url.path();
  for (const auto& excluded : exclubeFilesUrls) {
    if (excluded.isEmpty()) continue;  // an empty path would be a prefix of everything
    if (excluded == url) return true;
    const std::string prefix = excluded.path();
    if (path.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace tw
