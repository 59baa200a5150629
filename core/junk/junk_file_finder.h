// The system-junk scan: system caches, system logs, Trash contents, purgeable space
// and disk images, found here, and the application categories, handed to an
// AppJunkFinder. Every item is reported as soon as it is found; one overall fraction
// tracks the whole scan.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/file.h"
#include "core/foundation/file_finder_context.h"
#include "core/foundation/guarded_value.h"
#include "core/foundation/progress.h"
#include "core/junk/junk_file_finder_config.h"
#include "core/junk/junk_item.h"
#include "core/scan/app_junk_finder.h"
#include "core/scan/file_finder.h"
#include "core/scan/shared_listings.h"
#include "platform/metadata_query.h"

namespace tw {

// Every report arrives on the main queue.
class JunkFileFinderDelegate {
 public:
  virtual ~JunkFileFinderDelegate() = default;
  virtual void junkFileFinderCurrent(const platform::URL& url) = 0;
  virtual void junkFileFinderProgress(double fraction) = 0;
  virtual void junkFileFinderFoundSystemCache(const File& file) = 0;
  virtual void junkFileFinderFoundSystemLog(const File& file) = 0;
  virtual void junkFileFinderFoundTrashItem(const File& file) = 0;
  virtual void junkFileFinderSystemScanCompleted() = 0;
  virtual void junkFileFinderFoundDiskImages(const std::vector<File>& files) = 0;
  virtual void junkFileFinderFoundAppJunk(const MacAppJunkFile& junk) = 0;
  virtual void junkFileFinderFoundIdentifierJunk(const AppJunkFile& junk) = 0;
  virtual void junkFileFinderFoundInternetCache(const MacAppJunkFile& junk) = 0;
  virtual void junkFileFinderFoundPurgeableSpace(const File& file) = 0;
  virtual void junkFileFinderCompleted() = 0;
  // An item of a Linux system's categories (its logs, package caches, thumbnails,
  // developers' caches, crash reports), with how it is removed and whether only root
  // may remove it. Sent asynchronously on the main queue, one call per item, before
  // junkFileFinderSystemScanCompleted().
  virtual void junkFileFinderFoundItem(JunkCategory, const JunkItem&) {}
};

class JunkFileFinder : public AppJunkFinderDelegate, public std::enable_shared_from_this<JunkFileFinder> {
 public:
  static std::shared_ptr<JunkFileFinder> make();
  // With another application finder (tests).
  static std::shared_ptr<JunkFileFinder> make(std::shared_ptr<AppJunkFinder> appFileFinder);

  // Names among the local caches folder's children that are never reported.
  static const std::vector<std::string>& skippedCacheNames();
  // The expression that picks log files of the system log folder by name.
  static const std::string& logNamePattern();
  // True for the names of the system log folder that are reported.
  static bool isSystemLogName(const std::string& name);

  // Returns at once; results come through the delegate.
  void start(const JunkFileFinderConfig& config);
  // Stops the scan; nothing more is reported, not even the end.
  void stop();
  // The folders the latest scan listed and measured, kept after it ends so a caller
  // can take figures from them instead of reading the folders again.
  std::shared_ptr<SharedListings> latestListings() const;

  GuardedValue<std::weak_ptr<JunkFileFinderDelegate>> delegate;
  GuardedValue<std::vector<platform::URL>> exclubeFilesUrls;
  GuardedValue<std::vector<platform::URL>> exclubeAppUrls;
  GuardedValue<std::vector<std::string>> exclubeAppIds;

  // The application finder's reports, forwarded to the scan of the moment (a scan's
  // own reports go through its AppStage, so a stopped scan's never reach the next).
  void appJunkFinderCurrent(const platform::URL& url) override;
  void appJunkFinderProgress(double fraction) override;
  void appJunkFinderFoundAppJunk(const MacAppJunkFile& junk) override;
  void appJunkFinderFoundIdentifierJunk(const AppJunkFile& junk) override;
  void appJunkFinderFoundInternetCache(const MacAppJunkFile& junk) override;
  void appJunkFinderCompleted() override;

 private:
  explicit JunkFileFinder(std::shared_ptr<AppJunkFinder> appFileFinder);
  using GatePtr = std::shared_ptr<ScanGate>;
  class AppStage;  // one scan's: its gate, its progress, its application stage's reports
  using StagePtr = std::shared_ptr<AppStage>;

  using ListingsPtr = std::shared_ptr<SharedListings>;
  void scan(const JunkFileFinderConfig& config, const StagePtr& stage, const ListingsPtr& listings);
  void scanSystemCaches(const GatePtr& gate, const std::vector<platform::URL>& excluded, SharedListings& listings);
  void scanLogs(const GatePtr& gate, const std::vector<platform::URL>& excluded, SharedListings& listings);
  void scanTrash(const GatePtr& gate, const std::vector<platform::URL>& excluded, SharedListings& listings);
  // A Linux system's own categories (linux_junk_stage.cpp).
  void scanLinuxSystem(const JunkFileFinderConfig& config, const GatePtr& gate,
                       const std::vector<platform::URL>& excluded, SharedListings& listings);
  void measurePurgeableSpace(const GatePtr& gate);
  // On the main queue.
  void diskImageStage(const JunkFileFinderConfig& config, const StagePtr& stage, const ListingsPtr& listings);
  void finishDiskImages(const JunkFileFinderConfig& config, const StagePtr& stage, const std::vector<File>& images,
                        const ListingsPtr& listings);
  void applicationStage(const JunkFileFinderConfig& config, const StagePtr& stage, const ListingsPtr& listings);

  // Posts one delegate call to the main queue; dropped once the scan has stopped.
  template <class F>
  void post(const GatePtr& gate, F&& call);
  // Posts items of the Linux categories: one delegate call each, delivered together
  // (one hand-over to the main queue for many small items).
  void postItems(const GatePtr& gate, JunkCategory category, std::vector<JunkItem> items);
  // Calls the delegate now (on the main queue) unless the scan has stopped.
  template <class F>
  void deliver(const GatePtr& gate, F&& call);
  GatePtr currentGate() const;

  std::shared_ptr<AppJunkFinder> appFileFinder;
  std::shared_ptr<FileFinderContext> interrupter;
  std::shared_ptr<Progress> progress;
  GatePtr _gate;
  platform::MetadataQueryPtr _query;
  std::shared_ptr<SharedListings> _latestListings;
  platform::OperationQueuePtr _queryQueue;
  mutable std::mutex _mutex;  // guards interrupter, progress, _gate, _query, _latestListings
};

}  // namespace tw
