#include "core/space/disk_usage.h"

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <thread>

#include "core/foundation/file_manager.h"
#include "core/space/disk_traverse_operation.h"
#include "core/space/tw_folder_extractor.h"
#include "platform/content_types.h"
#include "platform/locations.h"
#include "platform/parallel_walk.h"

namespace tw {

using platform::DispatchQueue;
using platform::QoS;

namespace {

// Folders read at once: the queue's default for this machine. Two per core keeps the
// cores busy while some reads wait for the disk; more only adds contention (measured
// on two cores: hot caches alike from 2 to 4, cold caches fastest at 4).
int traverseWidth() {
  return static_cast<int>(std::max(4u, 2 * std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace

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
    // The Trash holds what was thrown away: packages in it are measured as folders.
    startProgressTimer(generation);
    DispatchQueue::global(QoS::defaultQoS)->async([self, generation] { self->walkTree(generation, false); });
    return;
  }
  DispatchQueue::global(QoS::defaultQoS)->async([self, generation] {
    int first = self->randomInt(1, 2);
    {
      std::lock_guard lock(self->_mutex);
      if (self->_generation != generation || self->_currentState.load() != DiskUsageState::started) return;
      self->_previousProgress = first;
    }
    self->sendProgress(first);
    self->walkTree(generation, true);
  });
}

// ---------------------------------------------------------------------------------
// Tree walk

// What the operations of one walk share; the walk keeps it alive until every
// operation has finished.
struct DiskUsage::Walk {
  std::uint64_t generation = 0;
  std::shared_ptr<TWScanContext> context;
  platform::OperationQueue* queue = nullptr;
  bool recognisePackages = false;
  std::shared_ptr<std::atomic<bool>> stopped;
};

void DiskUsage::walkTree(std::uint64_t generation, bool recognisePackages) {
  std::string rootPath;
  {
    std::lock_guard lock(_mutex);
    if (_generation != generation || _currentState.load() != DiskUsageState::started) return;
    rootPath = _rootPath;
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
  Walk walk;
  walk.generation = generation;
  walk.context = TWFolderExtractor::setupScanContextWithDeviceNumber(device);
  walk.context->isAlreadyPresent(record.st_ino);  // the root is never counted again
  walk.recognisePackages = recognisePackages;
  walk.stopped = std::make_shared<std::atomic<bool>>(false);

  auto queue = platform::OperationQueue::make("DiskUsage.fileTraverse");
  queue->setMaxConcurrentOperationCount(traverseWidth());
  walk.queue = queue.get();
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
    _walkStopped = walk.stopped;
    _rootNode = root;
  }
  startProgressTimer(generation);

  queueFolder(root, false, walk);
  queue->waitUntilAllOperationsAreFinished();

  if (isCurrent(generation, DiskUsageState::started)) {
    complete(generation, root);
    return;
  }
  // Stopped (or replaced by a new start): release what this walk held, report nothing.
  std::lock_guard lock(_mutex);
  if (_generation == generation) {
    _fileTraverseQueue.reset();
    _walkStopped.reset();
    _rootNode.reset();
  }
}

void DiskUsage::queueFolder(const std::shared_ptr<DiskFileTreeNode>& folder, bool inHiddenFolder, Walk& walk) {
  // The walk's own flag, not the provider's state: once this walk is stopped it queues
  // nothing more, even when a new scan has started the provider again meanwhile.
  if (walk.stopped->load() || _isTimeout.load()) return;
  auto operation = std::make_shared<DiskTraverseOperation>(folder->path_, walk.context);
  // The tree holds the folder's node, and the walk keeps the tree, the queue and
  // `walk` alive until every operation has finished.
  DiskFileTreeNode* node = folder.get();
  operation->onFilesFound = [node](std::vector<std::shared_ptr<DiskFileTreeNode>>&& files) {
    node->adopt(std::move(files));
  };
  operation->onFoldersFound = [this, node, inHiddenFolder, &walk](std::vector<std::shared_ptr<DiskFileTreeNode>>&& folders) {
    const std::size_t first = node->childArr ? node->childArr->size() : 0;
    node->adopt(std::move(folders));
    for (std::size_t i = first; i < node->childArr->size(); ++i) {
      const auto& child = (*node->childArr)[i];
      if (child->path_ == "/dev") {
        child->fileType_ = DiskUsageFolderType::ignored;
        child->size_.reset();
        continue;
      }
      std::string_view name = std::string_view(child->path_).substr(child->path_.rfind('/') + 1);
      const bool hidden = inHiddenFolder || (!name.empty() && name.front() == '.');
      if (walk.recognisePackages && !hidden && platform::isPackageDirectoryName(name) && measurePackage(*child, walk)) {
        continue;
      }
      queueFolder(child, hidden, walk);
    }
  };
  operation->onFolderEstimated = [node](TWFolderElement&& estimate) {
    node->isFolder = false;
    node->fileType_ = DiskUsageFileType::normal;
    node->size_ = static_cast<std::int64_t>(estimate.size.value_or(0));
  };
  walk.queue->addOperation(operation);
  // A stop between the check above and the queueing: stop() has cancelled what the
  // queue held before this operation came, so this one is cancelled here.
  if (walk.stopped->load()) operation->cancel();
}

bool DiskUsage::measurePackage(DiskFileTreeNode& folder, Walk& walk) {
  platform::TreeTotals totals = platform::measureTree(folder.path_, walk.stopped.get());
  if (walk.stopped->load() || totals.logicalSize < 1) return false;
  folder.fileType_ = DiskUsageFolderType::bundle;
  folder.size_ = totals.allocatedSize;
  {
    std::lock_guard lock(_mutex);
    if (_generation != walk.generation) return true;
    _mdQueryResults[folder.path_] = totals.allocatedSize;
  }
  if (onFileFound) {
    std::weak_ptr<DiskUsage> weak = weak_from_this();
    DispatchQueue::main()->async([weak, path = folder.path_, size = totals.logicalSize] {
      auto self = weak.lock();
      if (!self) return;
      if (auto handler = self->onFileFound) handler(path, size);
    });
  }
  return true;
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
  {
    std::lock_guard lock(_mutex);
    if (_currentState.load() == DiskUsageState::stoped) return;
    _currentState.store(DiskUsageState::stoped);
    traverseQueue = _fileTraverseQueue;
    if (_walkStopped) _walkStopped->store(true);
    // A stopped scan keeps no timer running.
    if (_progressTimer) _progressTimer->invalidate();
    if (_timeoutTimer) _timeoutTimer->invalidate();
    _progressTimer.reset();
    _timeoutTimer.reset();
  }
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
    _walkStopped.reset();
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
