#include "core/space/disk_usage.h"

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "core/foundation/file_manager.h"
#include "core/space/disk_traverse_operation.h"
#include "core/space/tw_folder_extractor.h"
#include "platform/locations.h"

namespace tw {

using platform::DispatchQueue;
using platform::QoS;

std::shared_ptr<DiskUsageProvider> getDiskUsageProvider() { return DiskUsage::make(); }

std::shared_ptr<DiskUsage> DiskUsage::make() { return std::shared_ptr<DiskUsage>(new DiskUsage()); }

DiskUsage::~DiskUsage() {
  if (_progressTimer) _progressTimer->invalidate();
  if (_timeoutTimer) _timeoutTimer->invalidate();
}

DiskUsageState DiskUsage::currentState() const { return _currentState.load(); }
bool DiskUsage::isStopped() const { return _currentState.load() == DiskUsageState::stoped; }
bool DiskUsage::isScanning() const { return _currentState.load() == DiskUsageState::started; }

bool DiskUsage::isCurrent(std::uint64_t generation, DiskUsageState state) const {
  std::lock_guard lock(_mutex);
  return _generation == generation && _currentState.load() == state;
}

int DiskUsage::randomInt(int from, int to) {
  std::lock_guard lock(_mutex);
  return std::uniform_int_distribution<int>(from, to)(_random);
}

void DiskUsage::sendProgress(int percent) {
  if (auto handler = onProgress) handler(percent);
}

// ---------------------------------------------------------------------------------
// Start

void DiskUsage::start(const std::string& path) {
  std::uint64_t generation;
  {
    std::lock_guard lock(_mutex);
    // A scan under way keeps its path: a second start is ignored as a whole.
    if (_currentState.load() == DiskUsageState::started) return;
    _rootPath = path;
    _previousProgress = 0;
    generation = ++_generation;
    if (!path.empty()) _currentState.store(DiskUsageState::started);
  }
  if (path.empty()) {
    complete(generation, nullptr);
    return;
  }
  auto self = shared_from_this();
  if (FileManager::isTrashBinPath(path)) {
    startProgressTimer(generation);
    DispatchQueue::global(QoS::defaultQoS)->async([self, generation] { self->walkTree(generation); });
    return;
  }
  DispatchQueue::global(QoS::defaultQoS)->async([self, generation, path] { self->startPackageQuery(generation, path); });
}

// ---------------------------------------------------------------------------------
// Package query

void DiskUsage::startPackageQuery(std::uint64_t generation, const std::string& path) {
  auto queue = platform::OperationQueue::make("DiskUsage.metadataQuery");
  auto query = platform::MetadataQuery::make();
  if (!queue || !query || !query->setPredicate(kPackagePredicate)) {
    complete(generation, nullptr);
    return;
  }
  queue->setMaxConcurrentOperationCount(1);
  queue->setUnderlyingQueue(DispatchQueue::global(QoS::defaultQoS));
  query->setOperationQueue(queue);
  query->setSearchScopes({path});
  std::weak_ptr<DiskUsage> weak = weak_from_this();
  query->setDidUpdateHandler([weak, generation] {
    if (auto self = weak.lock()) self->didUpdateMetadataQuery(generation);
  });
  query->setDidFinishGatheringHandler([weak, generation] {
    if (auto self = weak.lock()) self->didFinishMetadataQueryGathering(generation);
  });
  int first = randomInt(1, 2);
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation || _currentState.load() != DiskUsageState::started) return;
    _metadataQueryQueue = queue;
    _metadataQuery = query;
    _metadataQueryStarted = true;
    _previousProgress = first;
  }
  queue->addOperation([query] { query->start(); });
  sendProgress(first);
}

void DiskUsage::didUpdateMetadataQuery(std::uint64_t generation) {
  if (!isCurrent(generation, DiskUsageState::started)) return;
  std::weak_ptr<DiskUsage> weak = weak_from_this();
  DispatchQueue::main()->async([weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    platform::MetadataQueryPtr query;
    {
      std::lock_guard lock(self->_mutex);
      if (self->_generation != generation) return;
      query = self->_metadataQuery;
    }
    if (!query) return;
    for (const auto& item : query->results()) {
      auto path = item->stringValue(platform::kMDItemPath);
      if (!path) continue;
      std::optional<std::int64_t> size;
      {
        std::lock_guard lock(self->_mutex);
        auto [it, inserted] = self->_mdQueryResults.try_emplace(*path, 0);
        if (!inserted) continue;
        size = item->int64Value(platform::kMDItemFSSize);
        if (size) it->second = *size;
      }
      if (size) {
        if (auto handler = self->onFileFound) handler(*path, *size);
      }
    }
  });
}

void DiskUsage::didFinishMetadataQueryGathering(std::uint64_t generation) {
  platform::MetadataQueryPtr query;
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation || _currentState.load() != DiskUsageState::started) return;
    query = _metadataQuery;
  }
  if (!query) return;
  query->stop();
  query->setDidUpdateHandler(nullptr);
  query->setDidFinishGatheringHandler(nullptr);
  PackageSizes sizes;
  for (const auto& item : query->results()) {
    auto path = item->stringValue(platform::kMDItemPath);
    if (!path) continue;
    sizes[*path] = item->int64Value(platform::kMDItemPhysicalSize).value_or(0);
  }
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation) return;
    for (auto& [path, size] : sizes) _mdQueryResults[path] = size;
  }
  auto self = shared_from_this();
  DispatchQueue::global(QoS::defaultQoS)->async([self, generation] { self->walkTree(generation); });
}

// ---------------------------------------------------------------------------------
// Tree walk

void DiskUsage::walkTree(std::uint64_t generation) {
  std::string rootPath;
  PackageSizes packages;
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation || _currentState.load() != DiskUsageState::started) return;
    rootPath = _rootPath;
    packages = _mdQueryResults;
  }
  struct stat record {};
  if (::lstat(rootPath.c_str(), &record) != 0) {
    complete(generation, nullptr);
    return;
  }
  auto rootElement = TWFolderElement::initWith(record, rootPath);

  std::weak_ptr<DiskUsage> weak = weak_from_this();
  auto timeoutTimer = platform::Timer::scheduled(platform::seconds(kTimeLimitSeconds), false, [weak, generation](platform::Timer&) {
    if (auto self = weak.lock()) self->timeoutCancelOperation(generation);
  });
  const std::uint64_t device = (static_cast<std::uint64_t>(major(record.st_dev)) << 32) | minor(record.st_dev);
  auto context = TWFolderExtractor::setupScanContextWithDeviceNumber(device);
  context->isAlreadyPresent(record.st_ino);  // the root is never counted again

  auto queue = platform::OperationQueue::make("DiskUsage.fileTraverse");
  auto root = DiskFileTreeNode::make(std::move(rootElement));
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation || _currentState.load() != DiskUsageState::started) {
      timeoutTimer->invalidate();
      return;
    }
    if (_timeoutTimer) _timeoutTimer->invalidate();
    _timeoutTimer = timeoutTimer;
    _isTimeout.store(false);
    _fileTraverseQueue = queue;
    _rootNode = root;
  }
  startProgressTimer(generation);

  queueFolder(root, context, queue.get(), &packages);
  queue->waitUntilAllOperationsAreFinished();

  if (isCurrent(generation, DiskUsageState::started)) {
    complete(generation, root);
    return;
  }
  // Stopped (or replaced by a new start): release what this walk held, report nothing.
  std::lock_guard lock(_mutex);
  if (_generation == generation) {
    _fileTraverseQueue.reset();
    _rootNode.reset();
  }
}

void DiskUsage::queueFolder(const std::shared_ptr<DiskFileTreeNode>& folder,
                            const std::shared_ptr<TWScanContext>& context, platform::OperationQueue* queue,
                            const PackageSizes* packages) {
  if (_currentState.load() == DiskUsageState::stoped || _isTimeout.load()) return;
  auto operation = std::make_shared<DiskTraverseOperation>(folder->path_, context);
  // The tree holds the folder's node, and the walk keeps the tree, the queue and the
  // package table alive until every operation has finished.
  DiskFileTreeNode* node = folder.get();
  operation->onFilesFound = [node](std::vector<std::shared_ptr<DiskFileTreeNode>>&& files) {
    node->adopt(std::move(files));
  };
  operation->onFoldersFound = [this, node, context, queue, packages](std::vector<std::shared_ptr<DiskFileTreeNode>>&& folders) {
    const std::size_t first = node->childArr ? node->childArr->size() : 0;
    node->adopt(std::move(folders));
    for (std::size_t i = first; i < node->childArr->size(); ++i) {
      const auto& child = (*node->childArr)[i];
      if (child->path_ == "/dev") {
        child->fileType_ = DiskUsageFolderType::ignored;
        child->size_.reset();
        continue;
      }
      if (auto it = packages->find(child->path_); it != packages->end()) {
        child->fileType_ = DiskUsageFolderType::bundle;
        child->size_ = it->second;
        continue;
      }
      queueFolder(child, context, queue, packages);
    }
  };
  operation->onFolderEstimated = [node](TWFolderElement&& estimate) {
    node->isFolder = false;
    node->fileType_ = DiskUsageFileType::normal;
    node->size_ = static_cast<std::int64_t>(estimate.size.value_or(0));
  };
  queue->addOperation(std::move(operation));
}

// ---------------------------------------------------------------------------------
// Progress and the time limit

void DiskUsage::startProgressTimer(std::uint64_t generation) {
  std::weak_ptr<DiskUsage> weak = weak_from_this();
  auto timer = platform::Timer::scheduled(platform::seconds(kProgressIntervalSeconds), true,
                                          [weak, generation](platform::Timer&) {
                                            if (auto self = weak.lock()) self->updateWalkProgress(generation);
                                          });
  std::lock_guard lock(_mutex);
  if (_generation != generation || _currentState.load() != DiskUsageState::started) {
    timer->invalidate();
    return;
  }
  if (_progressTimer) _progressTimer->invalidate();
  _progressTimer = timer;
}

void DiskUsage::updateWalkProgress(std::uint64_t generation) {
  int step = randomInt(1, 4);
  std::int64_t next;
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation) return;
    next = _previousProgress + step;
    if (next > 95) return;  // the percentage stays below 96 until completion
    _previousProgress = next;
  }
  sendProgress(static_cast<int>(next));
}

void DiskUsage::timeoutCancelOperation(std::uint64_t generation) {
  platform::OperationQueuePtr queue;
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation || _currentState.load() != DiskUsageState::started) return;
    _isTimeout.store(true);  // no further folders are queued
    queue = _fileTraverseQueue;
  }
  if (!queue) return;
  std::vector<std::string> paths;
  for (const auto& operation : queue->operations()) {
    auto* traverse = dynamic_cast<DiskTraverseOperation*>(operation.get());
    if (traverse && !traverse->path().empty()) paths.push_back(traverse->path());
  }
  if (paths.empty()) return;
  struct stat record {};
  if (::lstat(paths.back().c_str(), &record) != 0) return;
  if (auto handler = onDUScanningTimeout) handler(static_cast<int>(paths.size()), paths.back(), record);
}

// ---------------------------------------------------------------------------------
// Stop and completion

void DiskUsage::stop() {
  platform::OperationQueuePtr traverseQueue;
  platform::OperationQueuePtr queryQueue;
  platform::MetadataQueryPtr query;
  bool queryStarted = false;
  {
    std::lock_guard lock(_mutex);
    if (_currentState.load() == DiskUsageState::stoped) return;
    _currentState.store(DiskUsageState::stoped);
    traverseQueue = _fileTraverseQueue;
    queryQueue = _metadataQueryQueue;
    query = _metadataQuery;
    queryStarted = _metadataQueryStarted;
    // A stopped scan keeps no timer running.
    if (_progressTimer) _progressTimer->invalidate();
    if (_timeoutTimer) _timeoutTimer->invalidate();
    _progressTimer.reset();
    _timeoutTimer.reset();
  }
  if (query && queryQueue && queryStarted) queryQueue->addOperation([query] { query->stop(); });
  if (traverseQueue) traverseQueue->cancelAllOperations();
}

void DiskUsage::complete(std::uint64_t generation, std::shared_ptr<DiskFileTreeNode> root) {
  int finalProgress = randomInt(96, 99);
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation) return;
    if (_timeoutTimer) _timeoutTimer->invalidate();
    _timeoutTimer.reset();
    _fileTraverseQueue.reset();
    _metadataQueryQueue.reset();
    _metadataQuery.reset();
    _metadataQueryStarted = false;
    _mdQueryResults.clear();
    if (_progressTimer) _progressTimer->invalidate();
    _progressTimer.reset();
    _previousProgress = 0;
    _rootNode.reset();
  }
  if (root) DiskFileTreeNode::computeFolderSizes(*root);
  {
    // Ready before the caller hears of the end, so it may start again from onCompletion.
    std::lock_guard lock(_mutex);
    if (_generation == generation) _currentState.store(DiskUsageState::ready);
  }
  auto self = shared_from_this();
  DispatchQueue::main()->async([self, generation, finalProgress, root = std::move(root)] {
    // A stop that came after the walk ended but before this delivery still holds:
    // the caller heard stop() return and hears nothing more of this scan.
    {
      std::lock_guard lock(self->_mutex);
      if (self->_generation == generation && self->_currentState.load() == DiskUsageState::stoped) return;
    }
    self->sendProgress(finalProgress);
    if (auto handler = self->onCompletion) handler(root);
  });
}

std::optional<SystemStorageUsageData> DiskUsage::systemStorageUsage() const {
  struct statvfs volume {};
  if (::statvfs(platform::Locations::home().c_str(), &volume) != 0) return std::nullopt;
  SystemStorageUsageData data;
  data.totalSize = static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
  data.availableSize = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  return data;
}

}  // namespace tw
