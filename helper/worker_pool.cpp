#include "helper/worker_pool.h"

#include <system_error>

namespace tw::helper {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit)
    : _maxThreads(threads == 0 ? 1 : threads), _queueLimit(queueLimit) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(std::function<void()> run, std::function<void()> cancel) {
  std::lock_guard lock(_mutex);
  if (_shutdown || _queue.size() >= _queueLimit) return false;
  // Threads are started as work arrives, up to the limit.
  if (_idle == 0 && _threads.size() < _maxThreads) {
    try {
      _threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      if (_threads.empty()) return false;  // nobody would ever run it
    }
  }
  _queue.push_back(Task{std::move(run), std::move(cancel)});
  _cv.notify_one();
  return true;
}

void WorkerPool::shutdown() {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    _shutdown = true;
    dropped.swap(_queue);
    threads.swap(_threads);
    _cv.notify_all();
  }
  for (auto& task : dropped) {
    if (task.cancel) task.cancel();
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::size_t WorkerPool::threadCount() const {
  std::lock_guard lock(_mutex);
  return _threads.size();
}

void WorkerPool::work() {
  std::unique_lock lock(_mutex);
  for (;;) {
    ++_idle;
    _cv.wait(lock, [this] { return _shutdown || !_queue.empty(); });
    --_idle;
    if (_queue.empty()) return;  // shutting down
    Task task = std::move(_queue.front());
    _queue.pop_front();
    lock.unlock();
    task.run();
    task = Task{};
    lock.lock();
  }
}

}  // namespace tw::helper
