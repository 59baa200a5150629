// The uninstaller's scans: the installed applications grouped by identifier, the
// files that belong to each group, and the leftovers of removed applications.
#pragma once

#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/apps/app_bundle.h"
#include "core/apps/app_bundle_loader.h"
#include "core/apps/mac_app.h"
#include "core/foundation/file.h"
#include "core/foundation/file_finder_context.h"
#include "core/foundation/guarded_value.h"
#include "core/rules/rule_manager.h"
#include "core/scan/file_finder.h"
#include "core/scan/installed_catalogue.h"
#include "core/scan/leftover_ids.h"
#include "core/scan/linux_file_guard.h"
#include "core/scan/shared_listings.h"
#include "platform/dispatch.h"

namespace tw {

// Installed applications grouped by bundle identifier.
using AppGroups = std::unordered_map<CaseInsensitiveString, std::vector<AppBundlePtr>>;

class AppFileFinderDelegate {
 public:
  virtual ~AppFileFinderDelegate() = default;
  // scan(): each accepted bundle, on the main queue.
  virtual void didFindApp(const std::string& id, const platform::URL& url) = 0;
  // scan(): an identifier nested in another group's application, on the scanning thread.
  virtual void didFindSubApp(const std::string& id) = 0;
  // scan(): the groups, nested applications removed, on the main queue.
  virtual void didFinishScanningApps(const AppGroups& apps) = 0;
  // startScanAppFiles: one group's files, synchronously on the main queue.
  virtual void didFindAppFiles(const CaseInsensitiveString& id, const AppFileSet& fileSet) = 0;
  // startScanAppFiles: after every group, on the main queue.
  virtual void didFinishScanningAppFiles() = 0;
};

class LeftoverFileFinderDelegate {
 public:
  virtual ~LeftoverFileFinderDelegate() = default;
  virtual void didFindLeftover(const std::string& id) = 0;
  virtual void didFinishScanningLeftovers() = 0;
  virtual void didFindLeftoverFiles(const CaseInsensitiveString& id, const std::vector<AppFile>& files) = 0;
  virtual void didFinishScanningLeftoverFiles() = 0;
};

class AppFileFinder : public std::enable_shared_from_this<AppFileFinder> {
 public:
  static std::shared_ptr<AppFileFinder> make();
  // With another rule set (tests, tools); both must outlive the finder.
  static std::shared_ptr<AppFileFinder> make(const RuleManager& rules, const AppFileRule& forest);
  // With the walker's listings made by `lister` (tests).
  static std::shared_ptr<AppFileFinder> make(const RuleManager& rules, const AppFileRule& forest,
                                             FileFinder::Lister lister);

  // Priorities of records made outside the rule forest.
  static constexpr std::int64_t kNestedAppPriority = 10;
  static constexpr std::int64_t kPredictedLeftoverPriority = 40;

  // Builds the shared rule state on a background queue; optional.
  static void prepare();

  void scan();
  void startScanAppFiles(AppGroups apps);
  void startScanLeftoversList();
  void startScanLeftoverFiles(std::vector<CaseInsensitiveString> ids);
  void stop();

  // True when `candidate` must not be reported as a leftover of this machine.
  bool isExcludedLeftoverID(const std::string& candidate) const;
  // On a Linux system, what the last leftover list scan found the leftover `id` to be
  // ("flatpak data of an application installed nowhere", ...); none elsewhere.
  std::optional<std::string> leftoverReason(const std::string& id) const;

  // Safe to assign while a scan runs; a scan reads each once, when it needs it.
  GuardedValue<std::vector<platform::URL>> excludeAppUrls;
  GuardedValue<std::vector<std::string>> excludeLeftoverIds;
  GuardedValue<std::weak_ptr<AppFileFinderDelegate>> delegate;
  GuardedValue<std::weak_ptr<LeftoverFileFinderDelegate>> leftoverDelegate;

 private:
  AppFileFinder(const RuleManager& rules, const AppFileRule& forest, FileFinder::Lister lister);
  // Names the black rule files: leftovers predicted from Preferences skip them.
  bool isBlackListed(const std::string& name) const;

  using GatePtr = std::shared_ptr<ScanGate>;
  // The gate of a scan being started: the current scan()'s, else one of its own; the
  // next stop() closes it either way.
  GatePtr gateForStart();

  void scanApps(const GatePtr& gate);
  void scanAppFiles(const AppGroups& apps, const platform::QueuePtr& queue, const GatePtr& gate);
  void scanLeftoversList(const GatePtr& gate);
  void scanLinuxLeftoversList(const GatePtr& gate);
  void scanLeftoverFiles(const std::vector<CaseInsensitiveString>& ids, const platform::QueuePtr& queue,
                         const GatePtr& gate);
  // Candidates from the Containers, Application Scripts and Preferences folders.
  std::vector<AppFileInfo> predictLeftovers();
  // Runs one walk; walks of overlapping scans take turns on the one cache.
  void search(const std::unordered_set<MatcherID>& ids, const FileFinder::OnMatch& onMatch,
              const FileFinder::WantedIDs& wanted);

  // Posts a delegate call to the main queue; with a gate, it is dropped once the
  // scan has stopped.
  template <class F>
  void toDelegate(F&& call, const GatePtr& gate = nullptr);
  template <class F>
  void toLeftoverDelegate(F&& call, const GatePtr& gate = nullptr);

  bool hasJetbrainsApp = false;
  bool hasSketchApp = false;
  // The bundle of a nested application recorded among its holder's files, with the
  // nested identifier.
  struct SubApp {
    CaseInsensitiveString id;
    AppFileInfo info;
  };
  std::unordered_map<CaseInsensitiveString, std::vector<SubApp>> subApps;
  // Every installed application of the last scan(), to tell shared files apart.
  std::shared_ptr<const InstalledCatalogue> _catalogue;
  // The sizes measured since the last scan(): a record or folder is measured once.
  std::shared_ptr<SharedListings> _sizes = std::make_shared<SharedListings>(false);
  std::shared_ptr<SharedListings> currentSizes() const;
  std::shared_ptr<FileFinderContext> context;
  GatePtr _gate;  // the current scan()'s, closed by stop() with the context
  std::vector<std::weak_ptr<ScanGate>> _startedGates;  // of every start since the last stop()
  FileFinder finder;
  std::mutex _finderMutex;
  AppBundleLoader bundleLoader;
  platform::QueuePtr seriallyDispatchQueue;
  std::vector<AppFileInfo> predictionAppFiles;
  const RuleManager& _ruleManager;
  std::vector<CaseInsensitiveString> _blackNames;
  std::vector<Regex> _blackExpressions;
  InstalledIdentity _installed;  // of the last leftover list scan
  std::unordered_map<CaseInsensitiveString, std::string> _leftoverReasons;  // Linux: of the last list scan
  std::shared_ptr<const LinuxFileGuard> _linuxGuard;                        // Linux: of the last list scan
  // Guards context, _gate, _startedGates, subApps, _catalogue, _sizes, predictionAppFiles,
  // _installed and the Linux leftover state.
  mutable std::mutex _stateMutex;
};

}  // namespace tw
