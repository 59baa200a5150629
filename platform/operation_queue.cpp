#include "platform/operation_queue.h"

#include <algorithm>

namespace tw::platform {
namespace {

// A job of an operation queue that runs operations back to back: when one of them
// finishes on the job's thread, the queue hands the next pending operation to the
// same job instead of dispatching a new one, so a busy queue costs no thread hop
// (and no wake-up) per operation.
struct DrainSlot {
  std::uint64_t queueId = 0;
  std::shared_ptr<Operation> next;
};
thread_local DrainSlot* tlsDrainSlot = nullptr;
std::atomic<std::uint64_t> nextQueueId{1};

}  // namespace

void Operation::start() {
  if (isCancelled()) {
    _finished.store(true);
    return;
  }
  _executing.store(true);
  main();
  _executing.store(false);
  _finished.store(true);
}

void Operation::didFinish() {
  if (_reported.exchange(true)) return;
  if (_completionBlock) _completionBlock();
  if (_onFinished) _onFinished();
}

OperationQueue::OperationQueue(std::string name)
    : _name(std::move(name)), _underlying(DispatchQueue::global()), _id(nextQueueId.fetch_add(1)) {}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::make(std::string name) {
  return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name)));
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::unique_lock lock(_mutex);
  _maxConcurrent = count;
  pump(lock);
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(_mutex);
  return _maxConcurrent;
}

void OperationQueue::setUnderlyingQueue(QueuePtr queue) {
  std::lock_guard lock(_mutex);
  _underlying = queue ? std::move(queue) : DispatchQueue::global();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  std::weak_ptr<OperationQueue> weakSelf = shared_from_this();
  std::weak_ptr<Operation> weakOperation = operation;
  operation->_onFinished = [weakSelf, weakOperation] {
    auto self = weakSelf.lock();
    auto op = weakOperation.lock();
    if (self && op) self->finished(op);
  };
  std::unique_lock lock(_mutex);
  operation->_sequence = _nextSequence++;
  _pending.push_back(std::move(operation));
  pump(lock);
}

void OperationQueue::addOperation(std::function<void()> block) {
  addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::pump(std::unique_lock<std::mutex>&) {
  while (!_pending.empty() && (_maxConcurrent < 0 || _running < static_cast<std::size_t>(_maxConcurrent))) {
    auto operation = std::move(_pending.front());
    _pending.pop_front();
    ++_running;
    _active.emplace(operation->_sequence, operation);
    launch(operation);
  }
}

void OperationQueue::launch(const std::shared_ptr<Operation>& operation) {
  _underlying->async([operation, id = _id] {
    DrainSlot slot;
    slot.queueId = id;
    DrainSlot* previous = tlsDrainSlot;
    tlsDrainSlot = &slot;
    for (std::shared_ptr<Operation> current = operation; current; current = std::move(slot.next)) {
      current->start();
      // Synchronous operations are done when start() returns; asynchronous ones
      // report through didFinish(), unless start() already left them finished.
      if (!current->isAsynchronous() || current->isFinished()) current->didFinish();
    }
    tlsDrainSlot = previous;
  });
}

void OperationQueue::finished(const std::shared_ptr<Operation>& operation) {
  std::unique_lock lock(_mutex);
  auto it = _active.find(operation->_sequence);
  if (it == _active.end() || it->second != operation) return;
  _active.erase(it);
  --_running;
  DrainSlot* slot = tlsDrainSlot;
  if (slot && slot->queueId == _id && !slot->next && !_pending.empty() &&
      (_maxConcurrent < 0 || _running < static_cast<std::size_t>(_maxConcurrent))) {
    // The job that ran this operation runs the next one too.
    slot->next = std::move(_pending.front());
    _pending.pop_front();
    ++_running;
    _active.emplace(slot->next->_sequence, slot->next);
  }
  pump(lock);
  if (_running == 0 && _pending.empty()) _idleCv.notify_all();
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(_mutex);
  for (auto& op : _pending) op->cancel();
  for (auto& [sequence, op] : _active) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(_mutex);
  if (_running == 0 && _pending.empty()) return;
  lock.unlock();
  BlockingWait blocked;  // the operations may need this thread's queue slot
  lock.lock();
  _idleCv.wait(lock, [this] { return _running == 0 && _pending.empty(); });
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(_mutex);
  std::vector<std::shared_ptr<Operation>> all;
  all.reserve(_active.size() + _pending.size());
  for (const auto& [sequence, op] : _active) all.push_back(op);
  all.insert(all.end(), _pending.begin(), _pending.end());
  return all;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(_mutex);
  return _running + _pending.size();
}

}  // namespace tw::platform
