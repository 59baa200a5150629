/*
 * Drives the scans for installed applications and their leftovers. scan() finds installed bundles,
 * groups them by identifier, folds nested applications into their holders and builds an
 * InstalledCatalogue. startScanAppFiles turns each group's rule matches and extra files into
 * AppFileSets. The leftover calls predict, list and collect files of identifiers no longer
 * installed, with a separate Linux path. Background work holds a weak self, and every delegate
 * report passes a ScanGate, so stop() cuts off later reports. _stateMutex guards the shared state,
 * and _finderMutex serialises use of the FileFinder.
 */
#include "core/scan/app_file_finder.h"

#include <algorithm>

#include "core/apps/app_discovery.h"
#include "core/apps/public_suffix_list.h"
#include "core/foundation/analytics.h"
#include "core/foundation/text_pieces.h"
#include "core/rules/rule_manager.h"
#include "core/scan/helper_tools.h"
#include "core/scan/installed_app_attribution.h"
#include "core/scan/linux_file_guard.h"
#include "core/apps/linux_app_bundle.h"
#include "core/rules/rule_parsing.h"
#include "core/scan/walk_io.h"
#include "platform/extended_attributes.h"
#include "platform/linux/linux_leftovers.h"
#include "platform/linux/startup_files.h"
#include "platform/linux/system_tree.h"
#include "platform/locations.h"

namespace tw {

using platform::DispatchQueue;
using platform::Locations;
using platform::QoS;
using platform::URL;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Empty pieces are not counted, so "a..b" has 2 pieces and ".com" has 1.
std::size_t dotPieces(std::string_view id) { return nonEmptyPieces(id, '.').size(); }

// Each call makes a new FileInfo, so two records never share one file object.
AppFileInfo newRecord(const URL& url, std::int64_t priority, AppFileKind kind, App owner) {
  return AppFileInfo{std::make_shared<FileInfo>(url, priority), std::move(kind), std::move(owner)};
}

// A linear search by URL, used to keep one URL from being listed twice.
bool hasURL(const std::vector<AppFileInfo>& results, const URL& url) {
  return std::any_of(results.begin(), results.end(), [&](const AppFileInfo& info) { return info.file->url == url; });
}

}  // namespace

std::shared_ptr<AppFileFinder> AppFileFinder::make() { return make(RuleManager::shared(), AppFileRule::shared()); }

std::shared_ptr<AppFileFinder> AppFileFinder::make(const RuleManager& rules, const AppFileRule& forest) {
  return make(rules, forest, listDirectoryNames);
}

std::shared_ptr<AppFileFinder> AppFileFinder::make(const RuleManager& rules, const AppFileRule& forest,
                                                   FileFinder::Lister lister) {
  return std::shared_ptr<AppFileFinder>(new AppFileFinder(rules, forest, std::move(lister)));
}

AppFileFinder::AppFileFinder(const RuleManager& rules, const AppFileRule& forest, FileFinder::Lister lister)
    : finder(forest, std::move(lister), entryExists),
      seriallyDispatchQueue(DispatchQueue::makeSerial("AppFileFinder", QoS::userInitiated)),
      _ruleManager(rules) {
  // The black rule's name tests: literal names and expressions.
  if (const Rule* rule = rules.rule(RuleID::black())) {
    // Only each black pattern's last component is used, as a test on bare names. Literal names and
    // expressions are collected; "*" and "**" name matchers are ignored.
    for (const auto& category : rule->categories) {
      if (!category) continue;
      for (const auto& [kind, matchers] : *category) {
        for (const auto& matcher : matchers) {
          const Matcher& name = matcher.nameMatcher;
          if (name.kind() == Matcher::Case::string) _blackNames.push_back(name.name());
          if (name.kind() == Matcher::Case::regex) _blackExpressions.push_back(*name.expression());
        }
      }
    }
  }
}

// Literal names are compared as CaseInsensitiveString values; expressions run findsMatch on the
// raw name.
bool AppFileFinder::isBlackListed(const std::string& name) const {
  const CaseInsensitiveString key(name);
  if (std::find(_blackNames.begin(), _blackNames.end(), key) != _blackNames.end()) return true;
  return std::any_of(_blackExpressions.begin(), _blackExpressions.end(),
                     [&](const Regex& r) { return r.findsMatch(name); });
}

void AppFileFinder::prepare() {
  // Warms the three shared rule sets off the caller's thread so the first scan does not pay for
  // loading them; their statics make later calls return the same objects.
  DispatchQueue::global()->async([] {
    (void)RuleManager::shared();
    (void)AppFileRule::shared();
    (void)AppFileRule::sharedJunk();
  });
}

namespace {

// Posts `call` to the main queue for whichever delegate `weak` still holds; with a
// gate, only while the scan it belongs to has not been stopped.
template <class Delegate, class F>
void postToDelegate(std::weak_ptr<Delegate> weak, const std::shared_ptr<ScanGate>& gate, F&& call) {
  // The gate is captured by shared_ptr and outlives the finder if need be. The delegate is locked
  // only at delivery, so a delegate released meanwhile gets nothing.
  DispatchQueue::main()->async([weak, gate, call = std::forward<F>(call)] {
    auto deliver = [&] {
      if (auto d = weak.lock()) call(*d);
    };
    if (gate) {
      gate->whileRunning(deliver);
    } else {
      deliver();
    }
  });
}

}  // namespace

template <class F>
void AppFileFinder::toDelegate(F&& call, const GatePtr& gate) {
  postToDelegate(delegate.get(), gate, std::forward<F>(call));
}

template <class F>
void AppFileFinder::toLeftoverDelegate(F&& call, const GatePtr& gate) {
  postToDelegate(leftoverDelegate.get(), gate, std::forward<F>(call));
}

// Callers get a snapshot pointer; a later scan() swapping in new listings leaves their copy
// intact.
std::shared_ptr<SharedListings> AppFileFinder::currentSizes() const {
  std::lock_guard lock(_stateMutex);
  return _sizes;
}

AppFileFinder::GatePtr AppFileFinder::gateForStart() {
  std::lock_guard lock(_stateMutex);
  // During a scan() the start shares its gate, so the same stop ends both. Otherwise it gets a
  // fresh gate that only stop() can end.
  GatePtr gate = _gate ? _gate : std::make_shared<ScanGate>();
  // Expired entries are pruned so the list does not grow with every finished start.
  std::erase_if(_startedGates, [](const std::weak_ptr<ScanGate>& started) { return started.expired(); });
  _startedGates.push_back(gate);
  return gate;
}

void AppFileFinder::search(const std::unordered_set<MatcherID>& ids, const FileFinder::OnMatch& onMatch,
                           const FileFinder::WantedIDs& wanted) {
  // One search at a time uses the finder and its cache; scan() takes the same lock to clear that
  // cache.
  std::lock_guard lock(_finderMutex);
  finder.search([&ids](MatcherID id) { return ids.count(id) > 0; }, onMatch, &wanted);
}

// ---------------------------------------------------------------------------------
// Installed applications

void AppFileFinder::scan() {
  // Bundles are read anew below, so earlier mappings are cleared first.
  bundleLoader.uuidMapper()->clear();
  GatePtr gate = std::make_shared<ScanGate>();
  {
    std::lock_guard lock(_stateMutex);
    context = FileFinderContext::make([](URL) {});  // the previous one is dropped, not interrupted
    _gate = gate;
    _startedGates.push_back(gate);
    // Each scan() gets fresh size listings; scans started later read them through currentSizes().
    _sizes = std::make_shared<SharedListings>(false);
  }
  // Returns at once: a walk still running finishes before the cache is cleared.
  std::weak_ptr<AppFileFinder> weak = weak_from_this();
  // Runs only while the finder is alive. Taking the finder lock before clearCache waits out any
  // walk still in progress.
  DispatchQueue::global()->async([weak, gate] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard finderLock(self->_finderMutex);
      self->finder.clearCache();
    }
    self->scanApps(gate);
  });
}

void AppFileFinder::scanApps(const GatePtr& gate) {
  const std::string applications = Locations::system("/Applications");
  // Discovery polls the gate and can stop early, so the gate is checked again before continuing.
  const AppCandidates candidates = discoverAppCandidates(nullptr, [gate] { return gate->stopped(); });
  if (gate->stopped()) return;
  const std::vector<URL> excluded = excludeAppUrls.get();
  // A Linux application's entries are grouped by what installed them already; one
  // application's names may well be another's identifier without either being inside
  // the other.
  const bool findNested = !platform::isLinuxSystem();

  AppGroups groups;
  std::vector<CaseInsensitiveString> order;
  std::unordered_map<CaseInsensitiveString, URL> urlByID;
  std::unordered_set<std::string> loaded;  // bundle folders of the groups
  // A Linux system's applications are installed wherever their managers put them.
  const std::vector<URL> urls =
      findNested ? candidates.installedUnder({applications, Locations::home()}) : candidates.all;
  for (const auto& url : urls) {
    // Bundles carrying the com.apple.rootless extended attribute are skipped.
    if (platform::hasExtendedAttribute(url.path(), "com.apple.rootless")) continue;
    if (std::find(excluded.begin(), excluded.end(), url) != excluded.end()) continue;
    AppBundlePtr bundle = bundleLoader.loadBundle(url);
    if (!bundle) continue;
    const std::string& id = bundle->bundleID().origin();
    // One identifier is excluded by exact match and two by substring.
    if (id == "com.sogou.SogouInstaller") continue;
    if (contains(id, "com.apple.automator") || contains(id, "com.apple.Safari")) continue;
    bundle->collectNestedBundles();
    // Bundles with the same identifier share one group; order keeps first-seen order, and urlByID
    // keeps the last URL seen for that identifier.
    auto [it, inserted] = groups.try_emplace(bundle->bundleID());
    if (inserted) order.push_back(bundle->bundleID());
    it->second.push_back(bundle);
    urlByID.insert_or_assign(bundle->bundleID(), url);
    loaded.insert(url.path());
    toDelegate([id, url](AppFileFinderDelegate& d) { d.didFindApp(id, url); }, gate);
  }

  // Nested applications installed on their own as well are folded into their holders.
  std::unordered_map<CaseInsensitiveString, std::vector<CaseInsensitiveString>> holders;
  for (const auto& groupID : order) {
    // On a Linux system this loop is skipped entirely, so nothing is folded.
    if (!findNested) break;
    auto app = makeGroupApp(groupID, groups[groupID], _ruleManager);
    const auto nestedIDs = app->bundleIDs();
    for (const auto& other : order) {
      if (other == groupID || !nestedIDs.count(other)) continue;
      // Unlike toDelegate, this report runs on the scanning thread under the gate and is not
      // posted to the main queue.
      gate->whileRunning([&] {
        if (auto d = delegate.get().lock()) d->didFindSubApp(other.origin());
      });
      // A group nested in two holders is recorded under both.
      holders[other].push_back(groupID);
    }
  }

  // Every installed application counts when telling what one application shares with
  // others, wherever it lies: folded ones as part of their holders, bundles outside the
  // uninstaller's roots on their own (or as part of the application holding them).
  auto catalogue = std::make_shared<InstalledCatalogue>(_ruleManager);
  for (const auto& groupID : order) {
    auto held = holders.find(groupID);
    if (held == holders.end()) {
      catalogue->addApplication(groupID, groups[groupID]);
    } else {
      // A folded group's bundles count once under each holder and never under their own
      // identifier.
      for (const auto& holder : held->second) catalogue->addApplication(holder, groups[groupID]);
    }
  }
  auto insideLoaded = [&](const std::string& path) {
    // Walks up the parents: "/A/B.app/C.app" tests "/A/B.app", then "/A". A slash at position 0
    // ends the walk, so "/" itself is never tested.
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
      if (loaded.count(path.substr(0, slash))) return true;
    }
    return false;
  };
  std::vector<URL> others;
  for (const auto& url : candidates.all) {
    if (!loaded.count(url.path()) && !insideLoaded(url.path())) others.push_back(url);
  }
  // Bundles outside every loaded group are added in path order so the catalogue is built the same
  // way each run; a stop returns before anything is published.
  std::sort(others.begin(), others.end(), [](const URL& a, const URL& b) { return a.path() < b.path(); });
  for (const auto& url : others) {
    if (gate->stopped()) return;
    catalogue->addBundle(bundleLoader.loadBundle(url));
  }

  std::unordered_map<CaseInsensitiveString, std::vector<SubApp>> found;
  for (const auto& [nestedID, holderIDs] : holders) {
    auto url = urlByID.find(nestedID);
    if (url == urlByID.end()) continue;
    for (const auto& holder : holderIDs) {
      // Each holder gets a support record for its nested application's URL at kNestedAppPriority,
      // owned by the holder.
      found[holder].push_back({nestedID, newRecord(url->second, kNestedAppPriority, AppFileKind::Case::support,
                                                   App::macApp(MacAppID::bundleID(holder)))});
    }
  }
  // The gate before the state lock, in the order stop() called by a delegate takes them.
  const bool running = gate->whileRunning([&] {
    std::lock_guard lock(_stateMutex);
    subApps = std::move(found);
    _catalogue = std::move(catalogue);
  });
  // After a stop neither the catalogue nor the groups are published or reported.
  if (!running) return;
  // Folded groups leave the report; they reach the delegate only through their holders' subApps.
  for (const auto& [id, holderIDs] : holders) groups.erase(id);
  toDelegate([groups = std::move(groups)](AppFileFinderDelegate& d) { d.didFinishScanningApps(groups); }, gate);
}

// ---------------------------------------------------------------------------------
// Files of installed applications

void AppFileFinder::startScanAppFiles(AppGroups apps) {
  // Each call gets its own concurrent queue, so the barrier below waits only for this call's
  // items.
  auto queue = DispatchQueue::makeConcurrent("startScanAppFiles(apps:)");
  std::weak_ptr<AppFileFinder> weak = weak_from_this();
  GatePtr gate = gateForStart();  // a stop from now on ends this scan too
  DispatchQueue::global()->async([weak, apps = std::move(apps), queue, gate] {
    if (auto self = weak.lock()) self->scanAppFiles(apps, queue, gate);
  });
}

namespace {

// On a Linux system: the names of the programs a group's applications run, which its
// autostart entries and user units start.
std::unordered_set<CaseInsensitiveString> programNamesOf(const std::vector<AppBundlePtr>& bundles) {
  std::unordered_set<CaseInsensitiveString> names;
  for (const auto& bundle : bundles) {
    // Bundles that are not LinuxAppBundle contribute no program names.
    if (const auto* linuxBundle = dynamic_cast<const LinuxAppBundle*>(bundle.get())) {
      for (const auto& name : linuxBundle->application().programNames) names.emplace(name);
    }
  }
  return names;
}

}  // namespace

void AppFileFinder::scanAppFiles(const AppGroups& apps, const platform::QueuePtr& queue, const GatePtr& gate) {
  const auto helperTools = helperToolOwners();
  const auto sizes = currentSizes();
  std::shared_ptr<const InstalledCatalogue> catalogue;
  {
    std::lock_guard lock(_stateMutex);
    catalogue = _catalogue;
  }
  if (!catalogue) {  // no scan() before: the applications given are all that is known
    auto given = std::make_shared<InstalledCatalogue>(_ruleManager);
    for (const auto& [groupID, bundles] : apps) given->addApplication(groupID, bundles);
    catalogue = std::move(given);
  }
  // A Linux system's package files and the person's folders are never an
  // application's files; what the session starts is, when it runs the application.
  std::optional<LinuxFileGuard> linuxGuard;
  std::vector<platform::StartupFile> startupFiles;
  if (platform::isLinuxSystem()) {
    // Uses the Linux system as last read rather than reading it again.
    linuxGuard.emplace(platform::LinuxSystem::lastRead());
    startupFiles = platform::userStartupFiles(linuxGuard->system().tree(), linuxGuard->system().home());
  }

  for (const auto& [groupID, bundles] : apps) {
    if (gate->stopped()) break;
    const InstalledAppAttribution attribution(makeGroupApp(groupID, bundles, _ruleManager),
                                              InstalledAppAttribution::Unidentified::toGroup);
    std::vector<AppFileInfo> results, shared;
    search(groupMatcherIDs(finder.appFileRule(), attribution.app()),
           [&](const OptionalID& id, const FileInfoPtr& file, const AppFileKind& kind, const RuleID& rule) {
             auto owner = attribution.owner(id, *file, rule);
             if (!owner) return;
             auto& list = catalogue->isShared(groupID, *owner, rule, id.has_value()) ? shared : results;
             // A stopped scan claims nothing more.
             gate->whileRunning([&] { attribution.claim(file, kind, std::move(*owner), list); });
           },
           attribution.identifiers());

    std::shared_ptr<FileFinderContext> scanContext;
    {
      std::lock_guard lock(_stateMutex);
      // Nested applications folded into this group join the results, or the shared list when the
      // catalogue says another application shares them.
      if (auto sub = subApps.find(groupID); sub != subApps.end()) {
        for (const auto& [nestedID, info] : sub->second) {
          const bool isShared = catalogue->isShared(groupID, App::macApp(MacAppID::bundleID(nestedID)), RuleID::base(), true);
          (isShared ? shared : results).push_back(info);
        }
      }
      // Only a start sharing the current scan()'s gate gets its context; others get none.
      if (_gate == gate) scanContext = context;
    }
    // A helper tool owned by this group is added once, unless the walk already found its URL.
    if (auto tool = helperTools.find(groupID); tool != helperTools.end() && !hasURL(results, tool->second)) {
      results.push_back(newRecord(tool->second, kNestedAppPriority, AppFileKind::Case::support,
                                  App::macApp(MacAppID::bundleID(groupID))));
    }
    if (linuxGuard) {
      const auto programs = programNamesOf(bundles);
      for (const auto& startup : startupFiles) {
        const URL url = URL::fileURL(startup.path);
        // A startup file joins only when the program it starts belongs to this group, compared
        // through CaseInsensitiveString.
        if (!programs.count(CaseInsensitiveString(startup.program)) || hasURL(results, url)) continue;
        results.push_back(newRecord(url, kNestedAppPriority, AppFileKind::Case::loginItems,
                                    App::macApp(MacAppID::bundleID(groupID))));
      }
      // This runs after the startup entries are added, so a protected startup file is dropped as
      // well.
      std::erase_if(results, [&](const AppFileInfo& info) { return linuxGuard->isProtected(info.file->url.path()); });
    }
    // A bundle a rule matches as well (an AppImage's desktop entry) is listed once, as a bundle.
    std::erase_if(results, [&](const AppFileInfo& info) {
      return std::any_of(bundles.begin(), bundles.end(), [&](const AppBundlePtr& b) { return b->url().path() == info.file->url.path(); });
    });
    // Without a running scan() (or stopped), the walks run and only the end is reported.
    if (!scanContext) continue;

    // Each bundle with the size its package manager records, if it records one.
    std::vector<std::pair<URL, std::optional<std::int64_t>>> bundleURLs;
    // The package manager's recorded size is kept when present; otherwise the item measures the
    // bundle.
    for (const auto& bundle : bundles) bundleURLs.emplace_back(bundle->url(), bundle->reportedSize());
    std::weak_ptr<AppFileFinderDelegate> weakDelegate = delegate.get();
    // When either makeAppFiles call returns nullopt, the item ends without a report. The report is
    // made synchronously on the main queue, so the worker waits for the delegate.
    auto finish = std::make_shared<platform::WorkItem>(
        [weakDelegate, gate, sizes, id = groupID, bundleURLs = std::move(bundleURLs), results = std::move(results),
         shared = std::move(shared)] {
          const FileFinder::Measurer measure = [&sizes](const URL& url) { return sizes->size(url); };
          auto files = FileFinder::makeAppFiles(results, *gate, measure);
          if (!files) return;
          auto sharedFiles = FileFinder::makeAppFiles(shared, *gate, measure);
          if (!sharedFiles) return;
          AppFileSet fileSet({}, std::move(*files), std::move(*sharedFiles));
          for (const auto& [url, reported] : bundleURLs) fileSet.apps.emplace_back(url, reported ? *reported : sizes->size(url));
          DispatchQueue::main()->sync([&] {
            gate->whileRunning([&] {
              if (auto d = weakDelegate.lock()) d->didFindAppFiles(id, fileSet);
            });
          });
        });
    {
      std::lock_guard lock(_stateMutex);
      // Registered on the scan's context under the lock, so stop()'s interrupt of that context
      // reaches this item.
      queue->setSpecific(FileFinderContext::contextKey(), scanContext);
      scanContext->workItems.push_back(finish);
    }
    queue->async(finish);
  }

  std::weak_ptr<AppFileFinder> weak = weak_from_this();
  // The barrier waits for every item queued above. Each item reports synchronously, so the finish
  // report is posted after every group's report.
  queue->asyncBarrier([weak, gate] {
    if (auto self = weak.lock()) {
      self->toDelegate([](AppFileFinderDelegate& d) { d.didFinishScanningAppFiles(); }, gate);
    }
  });
}

void AppFileFinder::stop() {
  std::shared_ptr<FileFinderContext> stopped;
  std::vector<std::weak_ptr<ScanGate>> gates;
  {
    std::lock_guard lock(_stateMutex);
    // Context and gates are taken under the lock and cleared. A scan started after this gets a
    // fresh gate and no context.
    stopped = std::move(context);
    gates = std::move(_startedGates);
    context = nullptr;
    _gate = nullptr;
    _startedGates.clear();
  }
  // Outside the state lock: a delegate call that holds a gate may itself call stop().
  // Each waits for a report or a size being stored right now.
  for (const auto& started : gates) {
    if (auto gate = started.lock()) gate->stop();
  }
  // The interrupt comes after the gates are stopped, so an interrupted walk reports nothing more.
  if (stopped) stopped->interrupt();
}

// ---------------------------------------------------------------------------------
// Leftovers

void AppFileFinder::startScanLeftoversList() {
  std::weak_ptr<AppFileFinder> weak = weak_from_this();
  GatePtr gate = gateForStart();
  // Leftover list scans go to a serial queue, so two such scans never overlap.
  seriallyDispatchQueue->async([weak, gate] {
    if (auto self = weak.lock()) self->scanLeftoversList(gate);
  });
}

bool AppFileFinder::isExcludedLeftoverID(const std::string& candidate) const {
  std::lock_guard lock(_stateMutex);
  return tw::isExcludedLeftoverID(candidate, _installed);
}

void AppFileFinder::scanLeftoversList(const GatePtr& gate) {
  if (platform::isLinuxSystem()) {
    scanLinuxLeftoversList(gate);
    return;
  }
  // Candidates inside the home Library are not counted as installed applications.
  const std::string homeLibrary = Locations::home() + "/Library/";
  const std::string applications = Locations::system("/Applications");
  std::vector<URL> urls;
  for (auto& url : appURLCandidates({}, nullptr, [gate] { return gate->stopped(); })) {
    if (!startsWith(url.path(), homeLibrary)) urls.push_back(url);
  }
  if (gate->stopped()) return;
  // No leftovers are reported when the installed applications cannot be enumerated.
  if (std::none_of(urls.begin(), urls.end(), [&](const URL& u) { return startsWith(u.path(), applications); })) {
    urls.clear();
  }
  if (urls.empty()) {
    toLeftoverDelegate([](LeftoverFileFinderDelegate& d) { d.didFinishScanningLeftovers(); }, gate);
    return;
  }

  // The bundles' own and nested identifiers, each with the further identifiers the
  // rule data gives it; the registered identifiers count only as themselves.
  std::vector<CaseInsensitiveString> bundleIdentifiers;
  std::unordered_set<CaseInsensitiveString> organizations;
  for (const auto& url : urls) {
    AppBundlePtr bundle = bundleLoader.loadBundle(url);
    if (!bundle) continue;
    bundle->collectNestedBundles();
    bundleIdentifiers.push_back(bundle->bundleID());
    // The organisation comes from the rule data for the bundle's identifier.
    if (auto organization = organizationOf(bundle->bundleID(), _ruleManager)) organizations.insert(*organization);
    for (const auto& nested : bundle->bundleIDs()) bundleIdentifiers.push_back(nested);
  }
  InstalledIdentity installed;
  std::unordered_set<std::string> withExtras;
  for (const auto& id : bundleIdentifiers) {
    installed.lowercasedIDs.insert(id.lowercaseString());
    // Extra identifiers are looked up once per distinct lowercased identifier.
    if (!withExtras.insert(id.lowercaseString()).second) continue;
    for (const auto& extra : _ruleManager.extraInfo(id.origin()).first) {
      installed.lowercasedIDs.insert(extra.lowercaseString());
    }
  }
  for (const auto& id : registeredBundleIDs()) installed.lowercasedIDs.insert(lowercased(id));
  // Two flags come from substring tests over every installed identifier.
  for (const auto& id : installed.lowercasedIDs) {
    installed.hasJetbrainsApp = installed.hasJetbrainsApp || contains(id, "jetbrains");
    installed.hasSketchApp = installed.hasSketchApp || contains(id, "sketch");
  }

  auto predicted = predictLeftovers();
  {
    // Published before any report, so isExcludedLeftoverID and scanLeftoverFiles see this round's
    // installed set and predictions.
    std::lock_guard lock(_stateMutex);
    _installed = installed;
    hasJetbrainsApp = installed.hasJetbrainsApp;
    hasSketchApp = installed.hasSketchApp;
    predictionAppFiles = predicted;
  }

  const std::vector<std::string> excluded = excludeLeftoverIds.get();
  std::unordered_set<CaseInsensitiveString> reported;  // one report per identifier
  for (const auto& info : predicted) {
    const std::string& candidate = info.owner.id.origin();
    // Candidates are skipped when hidden or with fewer than two dot pieces ("foo", "com"). They
    // are also skipped when listed as excluded, when ruled out by the installed set, or when the
    // public suffix list gives them an installed bundle's organisation. Duplicates are compared
    // case-insensitively by owner id.
    if (startsWith(candidate, ".") || dotPieces(candidate) < 2) continue;
    if (std::find(excluded.begin(), excluded.end(), candidate) != excluded.end()) continue;
    if (tw::isExcludedLeftoverID(candidate, installed)) continue;
    if (auto label = PublicSuffixList::shared().organization(candidate);
        label && organizations.count(CaseInsensitiveString(*label))) {
      continue;
    }
    if (!reported.insert(info.owner.id).second) continue;
    toLeftoverDelegate([candidate](LeftoverFileFinderDelegate& d) { d.didFindLeftover(candidate); }, gate);
  }
  toLeftoverDelegate([](LeftoverFileFinderDelegate& d) { d.didFinishScanningLeftovers(); }, gate);
}

void AppFileFinder::scanLinuxLeftoversList(const GatePtr& gate) {
  const LinuxFileGuard guard(platform::LinuxSystem::current());
  const std::vector<std::string> excluded = excludeLeftoverIds.get();
  std::vector<AppFileInfo> predicted;
  std::unordered_map<CaseInsensitiveString, std::string> reasons;
  std::vector<std::string> found;
  for (const auto& leftover : platform::linuxLeftoverCandidates(guard.system())) {
    const std::string& id = leftover.id;
    // Whatever something installed answers to, or the shared folders' names, is not left over.
    if (guard.isInstalledName(id) || isBlackListed(id)) continue;
    if (std::find(excluded.begin(), excluded.end(), id) != excluded.end()) continue;
    std::size_t kept = 0;
    for (const auto& path : leftover.paths) {
      if (guard.isProtected(path.path) || guard.isInstalledName(path.path) ||
          isBlackListed(std::string(platform::baseName(path.path)))) {
        continue;
      }
      predicted.push_back(newRecord(URL::fileURL(path.path), kPredictedLeftoverPriority, parseKind(path.kind),
                                    App::app(CaseInsensitiveString(id))));
      ++kept;
    }
    // A removed package's configuration is worth a purge even when its files are gone.
    if (kept == 0 && leftover.reason != platform::LeftoverReason::configFiles) continue;
    reasons.emplace(CaseInsensitiveString(id), platform::leftoverReasonText(leftover.reason));
    found.push_back(id);
  }
  {
    std::lock_guard lock(_stateMutex);
    predictionAppFiles = std::move(predicted);
    _leftoverReasons = std::move(reasons);
    // A copy of the guard is kept so scanLeftoverFiles uses the same system view.
    _linuxGuard = std::make_shared<LinuxFileGuard>(guard);
  }
  for (const auto& id : found) {
    toLeftoverDelegate([id](LeftoverFileFinderDelegate& d) { d.didFindLeftover(id); }, gate);
  }
  toLeftoverDelegate([](LeftoverFileFinderDelegate& d) { d.didFinishScanningLeftovers(); }, gate);
}

std::optional<std::string> AppFileFinder::leftoverReason(const std::string& id) const {
  std::lock_guard lock(_stateMutex);
  auto found = _leftoverReasons.find(CaseInsensitiveString(id));
  if (found == _leftoverReasons.end()) return std::nullopt;
  return found->second;
}

std::vector<AppFileInfo> AppFileFinder::predictLeftovers() {
  // Only the home Library is read, with no file-system root applied.
  const URL library = URL::fileURL(Locations::home()).appendingPathComponent("Library", true);
  std::vector<AppFileInfo> predicted;

  const std::pair<const char*, AppFileKind::Case> containerFolders[] = {
      {"Containers", AppFileKind::Case::container}, {"Application Scripts", AppFileKind::Case::support}};
  for (const auto& [folder, kind] : containerFolders) {
    const URL directory = library.appendingPathComponent(folder, true);
    for (const auto& entry : listDirectoryEntries(directory)) {
      std::string name = entry.name;
      // Folders are taken as they are. Files count only as ".plist", with the six-character suffix
      // stripped: "x.plist" gives "x".
      if (!entry.isDirectory) {
        if (!endsWith(name, ".plist")) continue;
        name.resize(name.size() - 6);
      }
      // containerCandidateID decides whether the name can be an identifier; names it rejects are
      // skipped.
      auto candidate = containerCandidateID(name);
      if (!candidate) continue;
      predicted.push_back(newRecord(directory.appendingPathComponent(entry.name), kPredictedLeftoverPriority, kind,
                                    App::app(CaseInsensitiveString(*candidate))));
    }
  }

  const URL preferences = library.appendingPathComponent("Preferences", true);
  for (const auto& entry : listDirectoryEntries(preferences)) {
    const URL url = preferences.appendingPathComponent(entry.name);
    std::string name;
    // In Preferences, ".plist" files count, and so do folders whose lowercased path contains one
    // listed substring.
    if (!entry.isDirectory && endsWith(entry.name, ".plist")) {
      name = entry.name.substr(0, entry.name.size() - 6);
    } else if (entry.isDirectory && contains(lowercased(url.path()), "jetbrains")) {
      name = entry.name;
    } else {
      continue;
    }
    // Black-listed names and names containing "com.apple." are never predicted.
    if (isBlackListed(name) || contains(name, "com.apple.")) continue;
    predicted.push_back(newRecord(url, kPredictedLeftoverPriority, AppFileKind::Case::preference,
                                  App::app(CaseInsensitiveString(name))));
  }
  return predicted;
}

void AppFileFinder::startScanLeftoverFiles(std::vector<CaseInsensitiveString> ids) {
  auto queue = DispatchQueue::makeConcurrent("startScanLeftoverFiles(ids:)", QoS::userInitiated);
  std::weak_ptr<AppFileFinder> weak = weak_from_this();
  GatePtr gate = gateForStart();
  queue->async([weak, ids = std::move(ids), queue, gate] {
    if (auto self = weak.lock()) self->scanLeftoverFiles(ids, queue, gate);
  });
}

void AppFileFinder::scanLeftoverFiles(const std::vector<CaseInsensitiveString>& ids, const platform::QueuePtr& queue,
                                      const GatePtr& gate) {
  std::vector<AppFileInfo> predictions;
  std::shared_ptr<const LinuxFileGuard> linuxGuard;
  {
    std::lock_guard lock(_stateMutex);
    // Copies taken under the lock; a list scan running meanwhile does not change this scan's
    // inputs.
    predictions = predictionAppFiles;
    linuxGuard = _linuxGuard;
  }
  // On a Linux system a leftover's files bear its own name: a vendor label of a
  // reverse-domain id names too much (the flatpak org.gimp.GIMP is not ~/.config/GIMP).
  const bool linux = platform::isLinuxSystem();
  // Without an earlier Linux list scan, the current system is read here.
  if (linux && !linuxGuard) linuxGuard = std::make_shared<LinuxFileGuard>(platform::LinuxSystem::current());
  const auto sizes = currentSizes();
  for (const auto& id : ids) {
    if (gate->stopped()) break;
    const CaseInsensitiveString organization(
        linux ? std::string() : PublicSuffixList::shared().organization(id.origin()).value_or(""));
    std::vector<AppFileInfo> results;
    search(finder.appFileRule().matcherIDs(id.origin()),
           [&](const OptionalID& match, const FileInfoPtr& file, const AppFileKind& kind, const RuleID&) {
             // Matches with no identifier, and files already marked used, are skipped.
             if (!match || file->used) return;
             if (*match == id || (!organization.origin().empty() && *match == organization)) {
               results.push_back(AppFileInfo{file, kind, App::app(id)});
             }
           },
           organization.origin().empty() ? FileFinder::WantedIDs{id} : FileFinder::WantedIDs{id, organization});
    // Predicted files owned by this identifier are added unless the walk already found their URL.
    for (const auto& info : predictions) {
      if (info.owner.kind == App::Case::app && info.owner.id == id && !hasURL(results, info.file->url)) {
        results.push_back(info);
      }
    }
    if (linuxGuard) {
      std::erase_if(results, [&](const AppFileInfo& info) {
        const std::string path = info.file->url.path();
        return linuxGuard->isProtected(path) || linuxGuard->isInstalledName(path) ||
               isBlackListed(std::string(platform::baseName(path)));
      });
      // A file inside a folder offered as well (a conffile under /etc/<package>) goes
      // with that folder: listed once, counted once.
      std::erase_if(results, [&](const AppFileInfo& info) {
        const std::string path = info.file->url.path();
        return std::any_of(results.begin(), results.end(), [&](const AppFileInfo& other) {
          const std::string folder = other.file->url.path();
          // The '/' test keeps "/etc/pkg2/x" from counting as inside "/etc/pkg".
          return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
        });
      });
    }
    std::weak_ptr<AppFileFinder> weak = weak_from_this();
    queue->async([weak, id, gate, sizes, results = std::move(results)] {
      auto self = weak.lock();
      if (!self) return;
      // A nullopt from makeAppFiles ends the item without a report.
      auto files = FileFinder::makeAppFiles(results, *gate, [&sizes](const URL& url) { return sizes->size(url); });
      if (!files) return;
      self->toLeftoverDelegate([id, files = std::move(*files)](LeftoverFileFinderDelegate& d) {
        d.didFindLeftoverFiles(id, files);
      }, gate);
    });
  }
  std::weak_ptr<AppFileFinder> weak = weak_from_this();
  // The barrier runs after every identifier's item, so the finish report is posted after each
  // identifier's report has been posted.
  queue->asyncBarrier([weak, gate] {
    if (auto self = weak.lock()) {
      self->toLeftoverDelegate([](LeftoverFileFinderDelegate& d) { d.didFinishScanningLeftoverFiles(); }, gate);
    }
  });
}

}  // namespace tw
