#include "core/scan/app_junk_finder.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/apps/app_discovery.h"
#include "core/foundation/file_manager.h"
#include "core/rules/rule_manager.h"
#include "core/scan/installed_app_attribution.h"
#include "core/scan/walk_io.h"
#include "platform/junk_locations.h"
#include "platform/locations.h"

namespace tw {

using platform::DispatchQueue;
using platform::QoS;
using platform::URL;

namespace {

// Drops the kinds the configuration leaves out.
void applyKindSwitches(std::vector<AppFileInfo>& infos, const JunkFileFinderConfig& config) {
  infos.erase(std::remove_if(infos.begin(), infos.end(),
                             [&](const AppFileInfo& info) {
                               if (!config.appCaches && info.kind.kind() == AppFileKind::Case::cache) return true;
                               if (!config.appLogs && info.kind.kind() == AppFileKind::Case::log) return true;
                               return false;
                             }),
              infos.end());
}

bool interrupted(const std::shared_ptr<FileFinderContext>& context) { return context->interrupted(); }

// The files of `infos` to report, measured: an excluded one is left out, and one that
// holds an excluded path is reported as its other entries (same kind and owner), so
// removing what is reported never takes an excluded item along.
std::vector<AppFile> reportableFiles(const std::vector<AppFileInfo>& infos, const std::vector<URL>& excluded,
                                     const FileFinder::Measurer& measure) {
  std::vector<AppFile> files;
  std::vector<AppFileInfo> whole;
  for (const auto& info : infos) {
    const URL& url = info.file->url;
    if (isExcludedURL(url, excluded)) continue;
    if (!holdsExcludedURL(url, excluded)) {
      whole.push_back(info);
      continue;
    }
    for (const auto& item : itemsAroundExclusions(url, excluded)) {
      const std::int64_t size = item.fileSize ? *item.fileSize : item.isDirectory ? measure(item.url) : 0;
      files.emplace_back(item.url, info.kind, info.owner, size);
    }
  }
  auto measured = FileFinder::makeAppFiles(whole, measure);
  measured.insert(measured.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return measured;
}

}  // namespace

const std::vector<std::string>& AppJunkFinder::browserIdentifiers() {
  static const std::vector<std::string> ids{"com.apple.Safari",        "com.google.Chrome",
                                            "org.mozilla.firefox",     "com.microsoft.edgemac",
                                            "com.operasoftware.Opera", "com.brave.Browser",
                                            "com.operasoftware.OperaDeveloper"};
  return ids;
}

std::shared_ptr<AppJunkFinder> AppJunkFinder::make() { return make(AppFileRule::sharedJunk()); }

std::shared_ptr<AppJunkFinder> AppJunkFinder::make(const AppFileRule& forest) {
  return std::shared_ptr<AppJunkFinder>(new AppJunkFinder(forest));
}

AppJunkFinder::AppJunkFinder(const AppFileRule& forest) : _appFileRule(forest) {}

void AppJunkFinder::start(const JunkFileFinderConfig& config) { start(config, std::make_shared<SharedListings>()); }

void AppJunkFinder::start(const JunkFileFinderConfig& config, std::shared_ptr<SharedListings> listings) {
  std::weak_ptr<AppJunkFinder> weak = weak_from_this();
  startWith(config, std::move(listings), [weak]() -> std::shared_ptr<AppJunkFinderDelegate> {
    auto self = weak.lock();
    return self ? self->delegate.get().lock() : nullptr;
  });
}

void AppJunkFinder::start(const JunkFileFinderConfig& config, std::shared_ptr<SharedListings> listings,
                          std::shared_ptr<AppJunkFinderDelegate> scanDelegate) {
  startWith(config, std::move(listings), [scanDelegate] { return scanDelegate; });
}

void AppJunkFinder::startWith(const JunkFileFinderConfig& config, std::shared_ptr<SharedListings> listings,
                              DelegateSource delegateOf) {
  bundleLoader.uuidMapper()->clear();
  std::weak_ptr<AppJunkFinder> weak = weak_from_this();
  auto scanContext = FileFinderContext::make([delegateOf](URL url) {
    if (auto d = delegateOf()) d->appJunkFinderCurrent(url);
  });
  {
    std::lock_guard lock(_mutex);
    context = scanContext;  // the previous one is dropped without being interrupted
  }
  auto queue = DispatchQueue::makeSerial("start(config:)", QoS::userInitiated);
  auto progress = std::make_shared<Progress>(std::vector<std::int64_t>{1, 6, 2, 1}, [delegateOf](double fraction) {
    if (auto d = delegateOf()) d->appJunkFinderProgress(fraction);
  });
  // Each report goes to the main queue, to this scan's delegate.
  Reporter report = [delegateOf](std::function<void(AppJunkFinderDelegate&)> call) {
    DispatchQueue::main()->async([delegateOf, call = std::move(call)] {
      if (auto d = delegateOf()) call(*d);
    });
  };
  // The context keeps the work item, so the item holds the context weakly.
  std::weak_ptr<FileFinderContext> weakContext = scanContext;
  startScan(scanContext, queue, [weak, config, weakContext, progress, listings, report] {
    auto self = weak.lock();
    auto ctx = weakContext.lock();
    if (self && ctx) self->scan(config, ctx, progress, *listings, report);
  });
  // After the scan, or at once when it was cancelled before it started.
  queue->async([report] { report([](AppJunkFinderDelegate& d) { d.appJunkFinderCompleted(); }); });
}

void AppJunkFinder::stop() {
  std::shared_ptr<FileFinderContext> stopped;
  {
    std::lock_guard lock(_mutex);
    stopped = std::move(context);
    context = nullptr;
  }
  if (stopped) stopped->interrupt();
}

void AppJunkFinder::scan(const JunkFileFinderConfig& config, const std::shared_ptr<FileFinderContext>& ctx,
                         const std::shared_ptr<Progress>& progress, SharedListings& listings, const Reporter& report) {
  if (interrupted(ctx)) return;
  const std::vector<URL> excludedFiles = exclubeFilesUrls.get();
  const std::vector<URL> excludedApps = exclubeAppUrls.get();

  // Discovery: installed bundles grouped by identifier, in the order found. A bundle
  // nested in another is one of that application's identities, not an application
  // of its own (its files would be reported twice).
  std::unordered_map<CaseInsensitiveString, std::vector<AppBundlePtr>> groups;
  std::vector<CaseInsensitiveString> order;
  for (const auto& url :
       appURLCandidates({}, listings.folderListings().get(), [&ctx] { return ctx->interrupted(); })) {
    if (isNestedAppPath(url)) continue;
    if (std::any_of(excludedApps.begin(), excludedApps.end(),
                    [&](const URL& excluded) { return excluded.path() == url.path(); })) {
      continue;
    }
    AppBundlePtr bundle = bundleLoader.loadBundle(url);
    if (!bundle) continue;
    bundle->collectNestedBundles();
    auto [it, inserted] = groups.try_emplace(bundle->bundleID());
    if (inserted) order.push_back(bundle->bundleID());
    it->second.push_back(bundle);
  }
  if (interrupted(ctx)) return;
  progress->finishPart();
  progress->partTotal = std::max<std::int64_t>(1, static_cast<std::int64_t>(order.size()));

  // One walker for the whole scan: its cache and the records' `used` marks carry
  // from one group to the next and into the pass over unclaimed files.
  FileFinder finder(
      _appFileRule, [&listings](const URL& folder) { return listings.names(folder); }, entryExists);
  const FileFinder::Measurer measure = [&listings](const URL& url) { return listings.size(url); };
  const auto& browsers = browserIdentifiers();
  std::vector<MacAppJunkFile> browserReports;
  std::vector<std::string> reportedPaths;  // by the rule passes, for the Linux caches after them
  // On a Linux system another category's folders are its own in every selection, even
  // where a rule would give them to an application.
  const bool onLinux = platform::JunkLocations::linuxLayout();
  const std::vector<std::string> otherCategories = onLinux ? linuxOtherCategoryRoots() : std::vector<std::string>();

  for (const auto& groupID : order) {
    if (interrupted(ctx)) return;
    const auto& bundles = groups[groupID];
    // A match without an identifier names no application unless a family rule of this
    // one made it; the others are reported alone by the pass over unclaimed files.
    const InstalledAppAttribution attribution(makeGroupApp(groupID, bundles, RuleManager::shared()),
                                              InstalledAppAttribution::Unidentified::familyRuleOnly);
    const auto ids = groupMatcherIDs(_appFileRule, attribution.app());
    std::vector<AppFileInfo> results;
    finder.search([&ids](MatcherID id) { return ids.count(id) > 0; },
                  [&](const OptionalID& id, const FileInfoPtr& file, const AppFileKind& kind, const RuleID& rule) {
                    if (auto owner = attribution.owner(id, *file, rule)) {
                      attribution.claim(file, kind, std::move(*owner), results);
                    }
                  },
                  &attribution.identifiers());
    if (interrupted(ctx)) return;

    const bool isBrowser = std::find(browsers.begin(), browsers.end(), groupID.origin()) != browsers.end();
    const URL bundleURL = bundles.front()->url();
    if (!isBrowser) {
      if (lowercased(groupID.origin()) == "com.apple.dt.xcode" && !config.xcode) results.clear();
      applyKindSwitches(results, config);
      auto files = reportableFiles(results, excludedFiles, measure);
      if (interrupted(ctx)) return;
      dropOtherCategories(files, otherCategories);
      for (const auto& file : files) reportedPaths.push_back(file.url().path());
      if (!files.empty()) {
        MacAppJunkFile junk{bundleURL, groupID, std::move(files)};
        report([junk = std::move(junk)](AppJunkFinderDelegate& d) { d.appJunkFinderFoundAppJunk(junk); });
      }
    } else {
      if (!config.internetCaches) {
        results.erase(std::remove_if(results.begin(), results.end(),
                                     [](const AppFileInfo& info) { return info.kind.kind() == AppFileKind::Case::cache; }),
                      results.end());
      }
      // An excluded path is never reported, whichever category would carry it.
      auto files = reportableFiles(results, excludedFiles, measure);
      dropOtherCategories(files, otherCategories);
      if (!files.empty()) browserReports.push_back(MacAppJunkFile{bundleURL, groupID, std::move(files)});
    }
    progress->partProgress += 1;
    progress->reportPartProgress();
  }
  if (interrupted(ctx)) return;
  progress->finishPart();

  // Unclaimed files: every matcher, every record no installed application claimed.
  std::vector<std::string> excludedIDs;
  {
    std::vector<std::string> appended;
    for (const auto& url : excludedApps) {
      if (AppBundlePtr bundle = bundleLoader.loadBundle(url); bundle && !bundle->bundleID().origin().empty()) {
        appended.push_back(bundle->bundleID().origin());
      }
    }
    auto current = exclubeAppIds.get();
    current.insert(current.end(), appended.begin(), appended.end());
    exclubeAppIds = current;
    excludedIDs = std::move(current);
  }
  std::vector<AppFileInfo> unclaimed;
  finder.search([](MatcherID) { return true; },
                [&](const OptionalID& id, const FileInfoPtr& file, const AppFileKind& kind, const RuleID& ruleID) {
                  if (file->used) return;
                  if (ruleID.kind() == RuleID::Case::black || ruleID.kind() == RuleID::Case::system) return;
                  unclaimed.push_back(AppFileInfo{file, kind, App::app(id.value_or(CaseInsensitiveString()))});
                });
  if (interrupted(ctx)) return;
  applyKindSwitches(unclaimed, config);
  std::vector<CaseInsensitiveString> idOrder;
  // Identifiers compare without regard to case: "com.Vendor.app" and "com.vendor.app"
  // are one application's junk, reported together under the first spelling met.
  std::unordered_map<CaseInsensitiveString, std::vector<AppFile>> byID;
  const std::unordered_set<CaseInsensitiveString> excludedIDSet(excludedIDs.begin(), excludedIDs.end());
  std::unordered_set<std::string> seen;  // a record matched twice is reported once
  for (const auto& info : unclaimed) {
    if (interrupted(ctx)) return;
    if (info.owner.kind != App::Case::app) continue;
    if (excludedIDSet.count(info.owner.id)) continue;
    if (isExcludedURL(info.file->url, excludedFiles)) continue;
    if (!seen.insert(info.file->url.path()).second) continue;
    std::vector<AppFile> files;
    if (holdsExcludedURL(info.file->url, excludedFiles)) {
      files = reportableFiles({info}, excludedFiles, measure);
    } else {
      info.file->semaphore.wait();
      if (!info.file->size) info.file->size = listings.size(info.file->url);
      const std::int64_t size = *info.file->size;
      info.file->semaphore.signal();
      files.emplace_back(info.file->url, info.kind, info.owner, size);
    }
    dropOtherCategories(files, otherCategories);
    if (files.empty()) continue;
    for (const auto& file : files) reportedPaths.push_back(file.url().path());
    if (info.owner.id.origin().empty()) {
      AppJunkFile junk{CaseInsensitiveString(info.file->url.lastPathComponent()), std::move(files)};
      report([junk = std::move(junk)](AppJunkFinderDelegate& d) { d.appJunkFinderFoundIdentifierJunk(junk); });
    } else {
      auto [it, inserted] = byID.try_emplace(info.owner.id);
      if (inserted) idOrder.push_back(info.owner.id);
      for (auto& file : files) it->second.push_back(std::move(file));
    }
  }
  for (const auto& id : idOrder) {
    AppJunkFile junk{id, std::move(byID[id])};
    report([junk = std::move(junk)](AppJunkFinderDelegate& d) { d.appJunkFinderFoundIdentifierJunk(junk); });
  }
  if (onLinux) scanLinuxUserCaches(config, ctx, listings, excludedFiles, excludedIDs, reportedPaths, report);
  if (interrupted(ctx)) return;
  progress->finishPart();

  if (onLinux && config.internetCaches) {
    for (auto& junk : linuxBrowserCaches(ctx, listings, excludedFiles)) browserReports.push_back(std::move(junk));
    if (interrupted(ctx)) return;
  }

  for (auto& junk : browserReports) {
    report([junk = std::move(junk)](AppJunkFinderDelegate& d) { d.appJunkFinderFoundInternetCache(junk); });
  }
  progress->finishPart();
}

}  // namespace tw
