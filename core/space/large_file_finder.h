// The large-file finder: asks the metadata index for every item of at least a given
// size, largest first, and reports those under the home folder that the caller has
// not excluded. It does not measure anything itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/file.h"
#include "platform/metadata_query.h"
#include "platform/operation_queue.h"
#include "platform/url.h"

namespace tw {

// Receives the finder's reports, on the finder's own serial queue (not the main queue).
class LargeFileFinderDelegate {
 public:
  virtual ~LargeFileFinderDelegate() = default;
  // The item being looked at: while the index gathers, and once more just before the end.
  virtual void largeFileFinderCurrent(const URL& url) = 0;
  // Once per start: the final list, largest first (empty when the query cannot start).
  virtual void largeFileFinderCompleted(const std::vector<File>& files) = 0;
};

class LargeFileFinder : public std::enable_shared_from_this<LargeFileFinder> {
 public:
  // Creates the finder with its query and queue, and observes the query's notifications.
  static std::shared_ptr<LargeFileFinder> make();

  std::weak_ptr<LargeFileFinderDelegate> delegate;
  // Files and folders left out of the result: a file is left out when its URL equals
  // one of these or its path begins with one's path. Set before start().
  std::vector<URL> exclubeFilesUrls;
  // Whether hidden files and folders (names beginning with a dot) are searched. When
  // not set: on a Linux system, whose home keeps most of its data in dot-folders
  // (toolchains, games, virtual machines, containers), and not on a macOS volume,
  // where the index leaves them out. Set before start().
  std::optional<bool> includesHiddenItems;

  // Starts a search for items of at least `minSize` bytes. Returns at once.
  void start(std::int64_t minSize);
  // Stops the search; a search stopped before it finished reports nothing.
  void stop();

  // Notification handlers of the query.
  void didUpdateWithNotification();
  void didFinishGatheringWithNotification();

  LargeFileFinder(const LargeFileFinder&) = delete;
  LargeFileFinder& operator=(const LargeFileFinder&) = delete;

 private:
  LargeFileFinder();
  void registerForNotifications();
  // Adds `body` to _queue; it runs only while the finder is alive.
  void enqueue(void (*body)(LargeFileFinder&));
  bool isExcluded(const URL& url) const;
  // The URL an item is listed under, if any of its names is in `home` and not excluded.
  std::optional<URL> listedURL(const platform::MetadataItem& item, const std::string& home) const;

  platform::MetadataQueryPtr query;
  platform::OperationQueuePtr _queue;
  std::atomic<bool> _stopped{false};  // set by stop(), cleared by start()
};

}  // namespace tw
