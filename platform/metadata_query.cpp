// The index query gathers by walking its scopes with the parallel walk and testing
// the predicate on each entry as it is read, so it keeps only the matching items:
// memory grows with the result, not with the tree. Packages are single items whose
// sizes cover everything inside them; their contents are not items of their own.
// The walk runs in the background: stopping or dropping a query never waits for it.
#include "platform/metadata_query.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/content_types.h"
#include "platform/locations.h"
#include "platform/metadata_predicate.h"
#include "platform/parallel_walk.h"

namespace tw::platform {
namespace {

// ---------------------------------------------------------------------------------
// Result items

class IndexItem final : public MetadataItem {
 public:
  IndexItem(std::string path, std::size_t nameOffset, ContentType type)
      : _path(std::move(path)), _nameOffset(nameOffset), _type(type) {}

  // A regular file: its own sizes.
  void setFileSizes(std::int64_t logical, std::int64_t allocated) {
    _fsSize = logical;
    _physicalSize = allocated;
  }
  // A package: sizes of everything inside, measured now or on first request.
  void setPackageTotals(const TreeTotals& totals) {
    _fsSize = totals.logicalSize;
    _physicalSize = totals.allocatedSize;
    _nodeCount = totals.entryCount;
  }
  void setMeasuredLazily() { _measureLazily = true; }
  void setLinks(std::uint32_t linkCount, std::vector<std::string> otherPaths) {
    _linkCount = linkCount;
    _otherPaths = std::move(otherPaths);
  }

  const std::string& path() const { return _path; }
  std::string_view name() const { return std::string_view(_path).substr(_nameOffset); }
  const ContentType& type() const { return _type; }

  std::optional<std::string> stringValue(std::string_view attribute) const override {
    if (attribute == kMDItemPath) return _path;
    if (attribute == kMDItemFSName) return std::string(name());
    if (attribute == kMDItemContentType) return std::string(_type.identifier);
    return std::nullopt;
  }

  std::optional<std::int64_t> int64Value(std::string_view attribute) const override {
    if (attribute == kMDItemFSSize) return fsSize();
    if (attribute == kMDItemPhysicalSize) return physicalSize();
    if (attribute == kMDItemFSNodeCount) return nodeCount();
    if (attribute == kMDItemFSLinkCount && _linkCount) return _linkCount;
    return std::nullopt;
  }

  std::optional<std::vector<std::string>> stringArrayValue(std::string_view attribute) const override {
    if (attribute == kMDItemFSOtherPaths) return _otherPaths;
    if (attribute != kMDItemContentTypeTree) return std::nullopt;
    return std::vector<std::string>(_type.tree->begin(), _type.tree->end());
  }

  std::optional<std::int64_t> fsSize() const {
    measureIfNeeded();
    return _fsSize;
  }
  std::optional<std::int64_t> physicalSize() const {
    measureIfNeeded();
    return _physicalSize;
  }
  std::optional<std::int64_t> nodeCount() const {
    measureIfNeeded();
    return _nodeCount;
  }

 private:
  void measureIfNeeded() const {
    if (!_measureLazily) return;
    std::call_once(_measured, [this] { const_cast<IndexItem*>(this)->setPackageTotals(measureTree(_path)); });
  }

  std::string _path;
  std::size_t _nameOffset;
  ContentType _type;
  std::optional<std::int64_t> _fsSize;
  std::optional<std::int64_t> _physicalSize;
  std::optional<std::int64_t> _nodeCount;
  std::uint32_t _linkCount = 0;  // regular files only
  std::vector<std::string> _otherPaths;
  bool _measureLazily = false;
  mutable std::once_flag _measured;
};

using IndexItemPtr = std::shared_ptr<const IndexItem>;

std::shared_ptr<IndexItem> makeItem(std::string_view directory, std::string_view name, ContentType type) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  if (path.empty() || path.back() != '/') path.push_back('/');
  std::size_t nameOffset = path.size();
  path.append(name);
  return std::make_shared<IndexItem>(std::move(path), nameOffset, type);
}

// ---------------------------------------------------------------------------------
// Result order: the sort descriptors in turn, then the path, so equal keys still
// come out in one order. An item without a value for a key sorts after those with one.

class ResultOrder {
 public:
  explicit ResultOrder(const std::vector<SortDescriptor>& descriptors) {
    for (const auto& d : descriptors) {
      if (auto attribute = metadataAttributeNamed(d.key)) _keys.push_back({*attribute, d.ascending});
    }
  }

  bool operator()(const IndexItemPtr& a, const IndexItemPtr& b) const {
    for (const auto& key : _keys) {
      int order = compare(*a, *b, key.attribute);
      if (order != 0) return key.ascending ? order < 0 : order > 0;
    }
    return a->path() < b->path();
  }

 private:
  struct Key {
    MetadataAttribute attribute;
    bool ascending;
  };

  template <class T>
  static int compareValues(const std::optional<T>& a, const std::optional<T>& b, int missingOrder) {
    if (a && b) return *a < *b ? -1 : (*b < *a ? 1 : 0);
    if (a) return -missingOrder;
    if (b) return missingOrder;
    return 0;
  }

  // Missing values go last whatever the direction, so the sign is flipped for
  // descending keys (whose comparison the caller inverts).
  int compare(const IndexItem& a, const IndexItem& b, MetadataAttribute attribute) const {
    bool ascending = true;
    for (const auto& k : _keys) {
      if (k.attribute == attribute) ascending = k.ascending;
    }
    int missing = ascending ? 1 : -1;
    switch (attribute) {
      case MetadataAttribute::fsSize: return compareValues(a.fsSize(), b.fsSize(), missing);
      case MetadataAttribute::physicalSize: return compareValues(a.physicalSize(), b.physicalSize(), missing);
      case MetadataAttribute::fsNodeCount: return compareValues(a.nodeCount(), b.nodeCount(), missing);
      case MetadataAttribute::path: return a.path().compare(b.path());
      case MetadataAttribute::fsName: return a.name().compare(b.name());
      case MetadataAttribute::contentType:
      case MetadataAttribute::contentTypeTree: return a.type().identifier.compare(b.type().identifier);
    }
    return 0;
  }

  std::vector<Key> _keys;
};

// ---------------------------------------------------------------------------------
// One gathering: what the walk has found and not yet handed to the query.


class IndexQuery;

// Whether a path runs through a hidden folder (one whose name begins with a dot).
bool isInHiddenFolder(std::string_view path) {
  std::size_t lastSlash = path.rfind('/');
  if (lastSlash == std::string_view::npos) return false;
  for (std::size_t i = 0; i < lastSlash; ++i) {
    if (path[i] == '/' && path[i + 1] == '.') return true;
  }
  return false;
}

// The order in which the names of one file are preferred: outside hidden folders
// first, then byte order.
bool preferredName(const std::shared_ptr<IndexItem>& a, const std::shared_ptr<IndexItem>& b) {
  bool aHidden = isInHiddenFolder(a->path()), bHidden = isInHiddenFolder(b->path());
  if (aHidden != bHidden) return !aHidden;
  return a->path() < b->path();
}

struct Gathering {
  std::weak_ptr<IndexQuery> query;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::vector<IndexItemPtr> found;  // not yet merged into the results
  // Regular files with several names are held back until the walk ends (or stops)
  // and reported once, under the preferred name with the others attached, so the
  // result does not depend on timing.
  std::unordered_map<DeviceInode, std::vector<std::shared_ptr<IndexItem>>, DeviceInodeHash> linked;
  std::shared_ptr<Scheduler> scheduler;
  Scheduler::Token timer = 0;
  bool timerArmed = false;
  bool over = false;  // finished or stopped: the batching timer is not re-armed

  void add(std::shared_ptr<IndexItem> item, const EntryStatus& status) {
    std::lock_guard lock(mutex);
    if (status.kind == EntryKind::regular && status.linkCount > 1) {
      linked[DeviceInode{status.device, status.inode}].push_back(std::move(item));
      return;
    }
    found.push_back(std::move(item));
  }

  // Moves the held-back files to `found`, one item per file. Caller holds `mutex`.
  void releaseLinkedLocked() {
    for (auto& [key, names] : linked) {
      std::sort(names.begin(), names.end(), preferredName);
      std::vector<std::string> others;
      for (std::size_t i = 1; i < names.size(); ++i) others.push_back(names[i]->path());
      const std::uint32_t linkCount = names.front()->int64Value(kMDItemFSLinkCount).value_or(1);
      names.front()->setLinks(linkCount, std::move(others));
      found.push_back(std::move(names.front()));
    }
    linked.clear();
  }
};

// The scopes to walk: without trailing slashes, and without those inside another
// scope, so that no folder is read twice.
std::vector<std::string> outermostScopes(std::vector<std::string> scopes) {
  for (auto& scope : scopes) {
    while (scope.size() > 1 && scope.back() == '/') scope.pop_back();
  }
  std::sort(scopes.begin(), scopes.end());
  scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
  auto inside = [](const std::string& inner, const std::string& outer) {
    if (outer == "/") return inner != "/";
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
  };
  std::vector<std::string> kept;
  for (const auto& scope : scopes) {
    bool nested = std::any_of(scopes.begin(), scopes.end(), [&](const std::string& other) { return inside(scope, other); });
    if (!nested && !scope.empty()) kept.push_back(scope);
  }
  return kept;
}

// ---------------------------------------------------------------------------------
// The query

class IndexQuery final : public MetadataQuery {
 public:
  // The walk, if any, ends at its next entry; nothing waits for it here (this may
  // run on the scheduler's thread).
  ~IndexQuery() override {
    std::shared_ptr<Gathering> gathering;
    {
      std::lock_guard lock(_mutex);
      gathering = _gathering;
    }
    if (gathering) endGathering(*gathering);
  }

  bool setPredicate(std::string_view queryString) override {
    std::lock_guard lock(_mutex);
    _predicate = MetadataPredicate::parse(queryString);
    return _predicate.has_value();
  }

  void setSearchScopes(std::vector<std::string> scopes) override {
    std::lock_guard lock(_mutex);
    _scopes = std::move(scopes);
  }

  void setSortDescriptors(std::vector<SortDescriptor> descriptors) override {
    std::lock_guard lock(_mutex);
    _sortDescriptors = std::move(descriptors);
  }

  void setNotificationBatchingInterval(Duration interval) override {
    std::lock_guard lock(_mutex);
    _batchingInterval = interval;
  }

  void setOperationQueue(OperationQueuePtr queue) override {
    std::lock_guard lock(_mutex);
    _operationQueue = std::move(queue);
  }

  void setIncludesHiddenItems(bool include) override {
    std::lock_guard lock(_mutex);
    _includesHidden = include;
  }

  void setFolderListings(std::shared_ptr<FolderListings> listings) override {
    std::lock_guard lock(_mutex);
    _listings = std::move(listings);
  }

  void setDidUpdateHandler(std::function<void()> handler) override {
    std::lock_guard lock(_mutex);
    _didUpdate = std::move(handler);
  }

  void setDidFinishGatheringHandler(std::function<void()> handler) override {
    std::lock_guard lock(_mutex);
    _didFinishGathering = std::move(handler);
  }

  bool start() override {
    std::lock_guard lock(_mutex);
    if (!_predicate || _state == State::gathering) return false;
    // A walk stopped earlier may still be ending; it belongs to another gathering and
    // nothing of it reaches this one.

    auto gathering = std::make_shared<Gathering>();
    gathering->query = std::static_pointer_cast<IndexQuery>(shared_from_this());
    gathering->scheduler = Scheduler::currentShared();
    std::vector<std::string> scopes = outermostScopes(_scopes.empty() ? std::vector{Locations::home()} : _scopes);
    MetadataPredicate predicate = *_predicate;
    bool measureEagerly = predicate.refersToSizes() || sortsBySize();

    _results.clear();
    _gathering = gathering;
    _state = State::gathering;
    Runtime::detach([gathering, predicate = std::move(predicate), scopes = std::move(scopes), measureEagerly,
                     listings = _listings, hidden = _includesHidden] {
      gather(gathering, predicate, scopes, measureEagerly, listings, hidden);
    });
    armBatchTimer(gathering, _batchingInterval);
    return true;
  }

  void stop() override {
    std::shared_ptr<Gathering> gathering;
    {
      std::lock_guard lock(_mutex);
      if (_state == State::idle || _state == State::stopped) return;
      _state = State::stopped;
      gathering = _gathering;
    }
    if (!gathering) return;
    endGathering(*gathering);
    // What was found so far stays readable, files with several names included.
    {
      std::lock_guard lock(gathering->mutex);
      gathering->releaseLinkedLocked();
    }
    std::lock_guard lock(_mutex);
    if (_gathering == gathering) mergeFound(*gathering);
  }

  bool isGathering() const override {
    std::lock_guard lock(_mutex);
    return _state == State::gathering;
  }

  bool isStopped() const override {
    std::lock_guard lock(_mutex);
    return _state == State::stopped;
  }

  std::vector<MetadataItemPtr> results() const override {
    std::lock_guard lock(_mutex);
    return std::vector<MetadataItemPtr>(_results.begin(), _results.end());
  }

  std::size_t resultCount() const override {
    std::lock_guard lock(_mutex);
    return _results.size();
  }

 private:
  enum class State { idle, gathering, finished, stopped };

  // Runs on the walk thread.
  static void gather(const std::shared_ptr<Gathering>& gathering, const MetadataPredicate& predicate,
                     const std::vector<std::string>& scopes, bool measureEagerly,
                     const std::shared_ptr<FolderListings>& listings, bool includesHidden) {
    bool wantsTypes = predicate.refersToContentType();
    auto visit = [&](const WalkEntry& entry) -> WalkDecision {
      if (entry.name.empty() || (!includesHidden && entry.name.front() == '.')) return WalkDecision::skip;
      const EntryStatus& status = entry.status;
      if (status.kind == EntryKind::regular) {
        MetadataValues values{entry.directoryPath, entry.name, status.size, status.allocatedSize, std::nullopt,
                              std::nullopt};
        if (wantsTypes) values.contentType = contentTypeOfFile(entry.name);
        if (!predicate.matches(values)) return WalkDecision::skip;
        auto item = makeItem(entry.directoryPath, entry.name,
                             values.contentType ? *values.contentType : contentTypeOfFile(entry.name));
        item->setFileSizes(status.size, status.allocatedSize);
        item->setLinks(status.linkCount, {});
        gathering->add(std::move(item), status);
        return WalkDecision::skip;
      }
      if (status.kind != EntryKind::directory) return WalkDecision::skip;  // links, devices, sockets

      if (!isPackageDirectoryName(entry.name)) {
        // A plain folder has no size of its own; it is an item only for type queries.
        if (wantsTypes) {
          MetadataValues values{entry.directoryPath, entry.name, std::nullopt, std::nullopt, std::nullopt,
                                contentTypeOfDirectory(entry.name)};
          if (predicate.matches(values)) {
            gathering->add(makeItem(entry.directoryPath, entry.name, *values.contentType), status);
          }
        }
        return WalkDecision::descend;
      }

      // A package is one item: measure it only when it could match.
      ContentType type = contentTypeOfDirectory(entry.name);
      MetadataValues values{entry.directoryPath, entry.name, std::nullopt, std::nullopt, std::nullopt, type};
      if (!predicate.mayMatchIgnoringSizes(values)) return WalkDecision::skip;
      auto item = makeItem(entry.directoryPath, entry.name, type);
      if (predicate.refersToSizes() || measureEagerly) {
        TreeTotals totals = measureTree(item->path(), &gathering->cancelled);
        if (gathering->cancelled.load()) return WalkDecision::skip;  // totals incomplete
        values.fsSize = totals.logicalSize;
        values.physicalSize = totals.allocatedSize;
        values.fsNodeCount = totals.entryCount;
        if (!predicate.matches(values)) return WalkDecision::skip;
        item->setPackageTotals(totals);
      } else {
        item->setMeasuredLazily();
      }
      gathering->add(std::move(item), status);
      return WalkDecision::skip;
    };

    ParallelWalkOptions options;
    options.cancelled = &gathering->cancelled;
    options.listings = listings;
    // Only regular files can be items besides folders; when the predicate does not
    // look at sizes, one whose type already rules it out is not examined at all.
    options.wantsEntry = [&](std::string_view name, EntryKind kind) {
      if (kind != EntryKind::regular || (!includesHidden && name.front() == '.')) return false;
      // A type that rules a file out does so whatever its sizes: a query for folders
      // of some kind then examines no file at all.
      if (wantsTypes && !predicate.mayMatchType(contentTypeOfFile(name))) return false;
      if (predicate.refersToSizes()) return true;
      MetadataValues values{{}, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
      if (wantsTypes) values.contentType = contentTypeOfFile(name);
      return predicate.mayMatchIgnoringSizes(values);
    };
    parallelWalk(scopes, visit, options);
    if (gathering->cancelled.load()) return;
    if (auto query = gathering->query.lock()) query->finishGathering(gathering);
  }

  bool sortsBySize() const {
    for (const auto& d : _sortDescriptors) {
      auto attribute = metadataAttributeNamed(d.key);
      if (attribute && isIntegerAttribute(*attribute)) return true;
    }
    return false;
  }

  // Runs on the walk thread once the walk is complete.
  void finishGathering(const std::shared_ptr<Gathering>& gathering) {
    {
      std::lock_guard lock(gathering->mutex);
      gathering->over = true;
      if (gathering->timerArmed) gathering->scheduler->cancel(gathering->timer);
      gathering->timerArmed = false;
      gathering->releaseLinkedLocked();
    }
    {
      std::lock_guard lock(_mutex);
      if (_gathering != gathering || _state != State::gathering) return;
      mergeFound(*gathering);
      _state = State::finished;
    }
    post(gathering, [](IndexQuery& query, Gathering&) { query.notify(query.finishHandler()); });
  }

  // Moves what the walk found into the sorted results. Caller holds _mutex.
  void mergeFound(Gathering& gathering) {
    std::vector<IndexItemPtr> batch;
    {
      std::lock_guard lock(gathering.mutex);
      batch.swap(gathering.found);
    }
    if (batch.empty()) return;
    ResultOrder order(_sortDescriptors);
    std::sort(batch.begin(), batch.end(), order);
    std::size_t middle = _results.size();
    _results.insert(_results.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    std::inplace_merge(_results.begin(), _results.begin() + static_cast<std::ptrdiff_t>(middle), _results.end(),
                       order);
  }

  // Every batching interval while the walk runs: merge what was found and, when that
  // was anything, post "did update".
  void armBatchTimer(const std::shared_ptr<Gathering>& gathering, Duration interval) {
    std::lock_guard lock(gathering->mutex);
    if (gathering->over) return;
    std::weak_ptr<Gathering> weak = gathering;
    auto scheduler = gathering->scheduler;
    gathering->timer = scheduler->schedule(scheduler->now() + interval, [weak, interval] {
      auto g = weak.lock();
      if (!g) return;
      {
        std::lock_guard lock(g->mutex);
        g->timerArmed = false;
        if (g->over) return;
      }
      auto query = g->query.lock();
      if (!query) return;
      query->post(g, [](IndexQuery& q, Gathering& run) {
        bool merged = false;
        {
          std::lock_guard lock(q._mutex);
          if (q._state != State::gathering) return;
          std::size_t before = q._results.size();
          q.mergeFound(run);
          merged = q._results.size() != before;
        }
        if (merged) q.notify(q.updateHandler());
      });
      query->armBatchTimer(g, interval);
    });
    gathering->timerArmed = true;
  }

  // Runs `body` where notifications are posted: the operation queue, or the main
  // queue when none was set. Nothing runs for a gathering that has been replaced or
  // stopped in the meantime.
  void post(const std::shared_ptr<Gathering>& gathering, void (*body)(IndexQuery&, Gathering&)) {
    OperationQueuePtr queue;
    {
      std::lock_guard lock(_mutex);
      queue = _operationQueue;
    }
    std::weak_ptr<Gathering> weak = gathering;
    auto block = [weak, body] {
      auto g = weak.lock();
      if (!g) return;
      auto query = g->query.lock();
      if (!query) return;
      {
        std::lock_guard lock(query->_mutex);
        if (query->_gathering != g || query->_state == State::stopped) return;
      }
      body(*query, *g);
    };
    if (queue) {
      queue->addOperation(std::move(block));
    } else {
      DispatchQueue::main()->async(std::move(block));
    }
  }

  std::function<void()> updateHandler() const {
    std::lock_guard lock(_mutex);
    return _didUpdate;
  }
  std::function<void()> finishHandler() const {
    std::lock_guard lock(_mutex);
    return _didFinishGathering;
  }
  static void notify(const std::function<void()>& handler) {
    if (handler) handler();
  }

  static void endGathering(Gathering& gathering) {
    gathering.cancelled.store(true);
    std::lock_guard lock(gathering.mutex);
    gathering.over = true;
    if (gathering.timerArmed) gathering.scheduler->cancel(gathering.timer);
    gathering.timerArmed = false;
  }

  mutable std::mutex _mutex;
  std::optional<MetadataPredicate> _predicate;
  std::vector<std::string> _scopes;
  std::vector<SortDescriptor> _sortDescriptors;
  Duration _batchingInterval = seconds(1.0);
  OperationQueuePtr _operationQueue;
  std::shared_ptr<FolderListings> _listings;
  bool _includesHidden = false;
  std::function<void()> _didUpdate;
  std::function<void()> _didFinishGathering;

  State _state = State::idle;
  std::shared_ptr<Gathering> _gathering;
  std::vector<IndexItemPtr> _results;
};

}  // namespace

std::shared_ptr<MetadataQuery> MetadataQuery::make() { return std::make_shared<IndexQuery>(); }

}  // namespace tw::platform
