// A fixed number of worker threads with a bounded queue, for the requests that take
// a while (folder sizes, shredding, maintenance), shared fairly between the users
// who ask. Each owner (a user id) has a queue of its own with a share of the whole;
// workers take waiting requests from the owners in turn, and one owner never holds
// every worker (with more than one), so another user's request starts at the next
// free worker however many one user has queued. A request that cannot be queued is
// refused at once so its caller can answer with an error; nothing here throws or
// ends the process when the system cannot give it a thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::helper {

class WorkerPool {
 public:
  // `threads` workers; at most `queueLimit` requests wait in all, `queuePerOwner` of
  // them for one owner.
  WorkerPool(std::size_t threads, std::size_t queueLimit, std::size_t queuePerOwner);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `run` for `owner`; `cancel` is called instead if the pool shuts down before
  // `run` starts. False (neither is called) when the queue or the owner's share of it
  // is full, the pool is shutting down or no worker thread could be started.
  bool submit(uid_t owner, std::function<void()> run, std::function<void()> cancel = nullptr);

  // Stops taking work, cancels what has not started, waits for what runs.
  void shutdown();

  std::size_t threadCount() const;

 private:
  struct Task {
    std::function<void()> run, cancel;
  };
  struct Owner {
    std::deque<Task> waiting;
    std::size_t running = 0;
  };
  void work();
  // The next task a worker may take (the lock held): from the first owner in turn
  // below its share of the workers. False when there is none.
  bool takeNext(Task& task, uid_t& owner);

  const std::size_t _maxThreads;
  const std::size_t _queueLimit;
  const std::size_t _queuePerOwner;
  const std::size_t _runningPerOwner;
  mutable std::mutex _mutex;
  std::condition_variable _cv;
  std::map<uid_t, Owner> _owners;
  std::deque<uid_t> _turns;  // owners with waiting tasks, the next to serve first
  std::size_t _waiting = 0;
  std::vector<std::thread> _threads;
  std::size_t _idle = 0;
  bool _shutdown = false;
};

}  // namespace tw::helper
