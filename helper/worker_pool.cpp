/*
 * Runs queued tasks on threads started as work arrives and shares them between owners. submit puts
 * a task in its owner's deque and adds the owner to `_turns` when that deque was empty. Workers
 * wait on `_cv`, and takeNext serves the first owner in `_turns` that is below `_runningPerOwner`.
 * All state is guarded by `_mutex`, and an owner's entry is erased once nothing of it waits or
 * runs. shutdown drains the queues, calls the cancels without the lock and joins the threads.
 */
#include "helper/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace tw::helper {

// A count of 0 becomes 1. One owner may run one task fewer than there are threads: with 4 threads,
// 3 at most. With a single thread, that one owner may use it.
WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit, std::size_t queuePerOwner)
    : _maxThreads(threads == 0 ? 1 : threads),
      _queueLimit(queueLimit),
      _queuePerOwner(queuePerOwner),
      _runningPerOwner(_maxThreads > 1 ? _maxThreads - 1 : 1) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(uid_t owner, std::function<void()> run, std::function<void()> cancel) {
  std::lock_guard lock(_mutex);
  if (_shutdown || _waiting >= _queueLimit) return false;
  // operator[] creates the entry; each refusal below erases it again when it is empty, so a
  // refused owner leaves no entry behind.
  Owner& queue = _owners[owner];
  if (queue.waiting.size() >= _queuePerOwner) {
    if (queue.waiting.empty() && queue.running == 0) _owners.erase(owner);
    return false;
  }
  // Threads are started as work arrives, up to the limit.
  if (_idle == 0 && _threads.size() < _maxThreads) {
    try {
      // If the thread cannot be created but other workers exist, the task is still queued for
      // them.
      _threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      if (_threads.empty()) {  // nobody would ever run it
        if (queue.waiting.empty() && queue.running == 0) _owners.erase(owner);
        return false;
      }
    }
  }
  // An owner joins the line only when its deque goes from empty to non-empty, so it appears in
  // `_turns` at most once.
  if (queue.waiting.empty()) _turns.push_back(owner);
  queue.waiting.push_back(Task{std::move(run), std::move(cancel)});
  ++_waiting;
  _cv.notify_one();
  return true;
}

bool WorkerPool::takeNext(Task& task, uid_t& owner) {
  for (auto turn = _turns.begin(); turn != _turns.end(); ++turn) {
    Owner& queue = _owners[*turn];
    // An owner at its share is skipped but keeps its place in the line.
    if (queue.running >= _runningPerOwner) continue;
    owner = *turn;
    task = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    ++queue.running;
    --_waiting;
    // Served: to the back of the line, or out of it.
    _turns.erase(turn);
    if (!queue.waiting.empty()) _turns.push_back(owner);
    return true;
  }
  return false;
}

void WorkerPool::shutdown() {
  std::vector<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    _shutdown = true;
    for (auto& [owner, queue] : _owners) {
      for (auto& task : queue.waiting) dropped.push_back(std::move(task));
      queue.waiting.clear();
    }
    _turns.clear();
    _waiting = 0;
    threads.swap(_threads);
    _cv.notify_all();
  }
  // The cancels run after the lock is released, so a cancel that locks the pool does not deadlock.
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
    Task task;
    uid_t owner = 0;
    ++_idle;
    _cv.wait(lock, [&] { return _shutdown || takeNext(task, owner); });
    --_idle;
    if (!task.run) return;  // shutting down
    lock.unlock();
    task.run();
    // The task is destroyed before the lock is taken again, so what it captured is released
    // outside the lock.
    task = Task{};
    lock.lock();
    Owner& queue = _owners[owner];
    --queue.running;
    if (queue.waiting.empty() && queue.running == 0) _owners.erase(owner);
    // A request of this owner held back by its share of the workers may start now.
    _cv.notify_all();
  }
}

}  // namespace tw::helper
