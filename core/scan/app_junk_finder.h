// The application part of the system-junk scan: caches and logs that installed
// applications keep outside their bundles, browser caches (internet caches), and the
// files the junk rules match for applications that are no longer installed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/apps/app_bundle_loader.h"
#include "core/foundation/file.h"
#include "core/foundation/file_finder_context.h"
#include "core/foundation/guarded_value.h"
#include "core/foundation/progress.h"
#include "core/junk/junk_file_finder_config.h"
#include "core/rules/app_file_rule.h"
#include "core/scan/exclusions.h"
#include "core/scan/file_finder.h"
#include "core/scan/shared_listings.h"
#include "platform/dispatch.h"

namespace tw {


// Reports of one scan, each on the main queue, in this order.
class AppJunkFinderDelegate {
 public:
  virtual ~AppJunkFinderDelegate() = default;
  virtual void appJunkFinderCurrent(const platform::URL& url) = 0;
  virtual void appJunkFinderProgress(double fraction) = 0;
  virtual void appJunkFinderFoundAppJunk(const MacAppJunkFile& junk) = 0;
  virtual void appJunkFinderFoundIdentifierJunk(const AppJunkFile& junk) = 0;
  virtual void appJunkFinderFoundInternetCache(const MacAppJunkFile& junk) = 0;
  virtual void appJunkFinderCompleted() = 0;
};

class AppJunkFinder : public std::enable_shared_from_this<AppJunkFinder> {
 public:
  static std::shared_ptr<AppJunkFinder> make();
  // With another junk rule forest (tests); it must outlive the finder.
  static std::shared_ptr<AppJunkFinder> make(const AppFileRule& forest);

  // Identifiers whose caches are internet caches.
  static const std::vector<std::string>& browserIdentifiers();

  // Returns at once; results come through the delegate.
  void start(const JunkFileFinderConfig& config);
  // The same, reading folders through `listings`, which the caller's own stages share.
  void start(const JunkFileFinderConfig& config, std::shared_ptr<SharedListings> listings);
  // The same, with every report of this scan going to `scanDelegate`, held until the
  // scan's end report, instead of the delegate of the moment: an owner that runs one
  // scan after another tells their reports apart by it, so a stopped scan's late
  // reports never reach the next one.
  void start(const JunkFileFinderConfig& config, std::shared_ptr<SharedListings> listings,
             std::shared_ptr<AppJunkFinderDelegate> scanDelegate);
  // Interrupts the scan's context; the end report is still posted.
  void stop();

  GuardedValue<std::weak_ptr<AppJunkFinderDelegate>> delegate;
  // Files and folders never reported (equal to an entry or below its path).
  GuardedValue<std::vector<platform::URL>> exclubeFilesUrls;
  // Application bundles ignored.
  GuardedValue<std::vector<platform::URL>> exclubeAppUrls;
  // Identifiers whose unclaimed files are never reported; each scan appends the
  // identifiers of the bundles in exclubeAppUrls.
  GuardedValue<std::vector<std::string>> exclubeAppIds;

 private:
  explicit AppJunkFinder(const AppFileRule& forest);
  using DelegateSource = std::function<std::shared_ptr<AppJunkFinderDelegate>()>;
  using Reporter = std::function<void(std::function<void(AppJunkFinderDelegate&)>)>;
  void startWith(const JunkFileFinderConfig& config, std::shared_ptr<SharedListings> listings,
                 DelegateSource delegateOf);
  void scan(const JunkFileFinderConfig& config, const std::shared_ptr<FileFinderContext>& context,
            const std::shared_ptr<Progress>& progress, SharedListings& listings, const Reporter& report);
  // On a Linux system: the user's caches no rule gave an application, by name
  // (linux_app_caches.cpp); `reported` are the paths the rule passes reported.
  void scanLinuxUserCaches(const JunkFileFinderConfig& config, const std::shared_ptr<FileFinderContext>& context,
                           SharedListings& listings, const std::vector<platform::URL>& excludedFiles,
                           const std::vector<std::string>& excludedIDs, const std::vector<std::string>& reported,
                           const Reporter& report);
  // On a Linux system: the folders another category reports (browsers' and developers'
  // caches, thumbnails), which the application categories leave to it.
  static std::vector<std::string> linuxOtherCategoryRoots();
  // Drops the files inside, equal to or holding one of `roots`.
  static void dropOtherCategories(std::vector<AppFile>& files, const std::vector<std::string>& roots);
  // On a Linux system: the browsers' caches, one report per browser.
  std::vector<MacAppJunkFile> linuxBrowserCaches(const std::shared_ptr<FileFinderContext>& context,
                                                 SharedListings& listings,
                                                 const std::vector<platform::URL>& excludedFiles);

  const AppFileRule& _appFileRule;
  AppBundleLoader bundleLoader;
  std::shared_ptr<FileFinderContext> context;
  mutable std::mutex _mutex;  // guards context
};

}  // namespace tw
