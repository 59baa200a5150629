// Operations and operation queues on top of the dispatch runtime: a width limit,
// cancellation, and waiting until every operation (also those added while waiting)
// has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch.h"

namespace tw::platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() = default;

  // Synchronous operations: start() runs main() and the operation is finished when
  // it returns. Asynchronous ones override isAsynchronous/isExecuting/isFinished and
  // call didFinish() once their work ends.
  virtual void start();
  virtual void main() {}
  virtual bool isAsynchronous() const { return false; }
  virtual bool isExecuting() const { return _executing.load(); }
  virtual bool isFinished() const { return _finished.load(); }

  void cancel() { _cancelled.store(true); }
  bool isCancelled() const { return _cancelled.load(); }
  // Runs after the operation has finished, on the thread that finished it.
  void setCompletionBlock(std::function<void()> block) { _completionBlock = std::move(block); }

 protected:
  // Tells the queue that runs the operation that it has finished (idempotent).
  void didFinish();

 private:
  friend class OperationQueue;
  std::atomic<bool> _cancelled{false};
  std::atomic<bool> _executing{false};
  std::atomic<bool> _finished{false};
  std::atomic<bool> _reported{false};
  std::function<void()> _completionBlock;
  std::function<void()> _onFinished;  // set by the queue
  std::uint64_t _sequence = 0;         // order of addition to the queue
};

class BlockOperation final : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block) : _block(std::move(block)) {}
  void main() override {
    if (_block) _block();
  }

 private:
  std::function<void()> _block;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  static constexpr int defaultMaxConcurrentOperationCount = -1;  // no limit

  static std::shared_ptr<OperationQueue> make(std::string name = {});
  ~OperationQueue();

  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;
  // The dispatch queue operations run on; the default is the global queue.
  void setUnderlyingQueue(QueuePtr queue);
  const std::string& name() const { return _name; }

  void addOperation(std::shared_ptr<Operation> operation);
  void addOperation(std::function<void()> block);
  // Cancels every operation not finished yet; pending ones then finish without running.
  void cancelAllOperations();
  // Blocks until the queue is empty, including operations added while waiting.
  void waitUntilAllOperationsAreFinished();
  std::size_t operationCount() const;
  // The operations not finished yet, in the order they were added.
  std::vector<std::shared_ptr<Operation>> operations() const;

 private:
  explicit OperationQueue(std::string name);
  void pump(std::unique_lock<std::mutex>& lock);
  void launch(const std::shared_ptr<Operation>& operation);
  void finished(const std::shared_ptr<Operation>& operation);

  std::string _name;
  mutable std::mutex _mutex;
  std::condition_variable _idleCv;
  int _maxConcurrent = defaultMaxConcurrentOperationCount;
  QueuePtr _underlying;
  std::deque<std::shared_ptr<Operation>> _pending;
  std::map<std::uint64_t, std::shared_ptr<Operation>> _active;  // started, not finished, by sequence
  std::uint64_t _nextSequence = 0;
  std::size_t _running = 0;
  const std::uint64_t _id;  // tells this queue's jobs apart from other queues'
};

using OperationQueuePtr = std::shared_ptr<OperationQueue>;

}  // namespace tw::platform
