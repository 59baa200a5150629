// A fixed number of worker threads with a bounded queue, for the requests that take
// a while (folder sizes, shredding, maintenance). A request that cannot be queued is
// refused at once so its caller can answer with an error; nothing here throws or
// ends the process when the system cannot give it a thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::helper {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::size_t queueLimit);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `run`; `cancel` is called instead if the pool shuts down before `run`
  // starts. False (neither is called) when the queue is full, the pool is shutting
  // down or no worker thread could be started.
  bool submit(std::function<void()> run, std::function<void()> cancel = nullptr);

  // Stops taking work, cancels what has not started, waits for what runs.
  void shutdown();

  std::size_t threadCount() const;

 private:
  struct Task {
    std::function<void()> run, cancel;
  };
  void work();

  const std::size_t _maxThreads;
  const std::size_t _queueLimit;
  mutable std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<Task> _queue;
  std::vector<std::thread> _threads;
  std::size_t _idle = 0;
  bool _shutdown = false;
};

}  // namespace tw::helper
