// A fixed set of helper threads that run the iterations of a loop together with
// the calling thread. Used to read and hash independent files at the same time;
// the callers merge the results in their own order, so the outcome does not
// depend on the thread count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dff {

class ParallelRunner {
 public:
  // `threads` counts the caller: 1 runs everything inline.
  explicit ParallelRunner(unsigned threads);
  ~ParallelRunner();
  ParallelRunner(const ParallelRunner&) = delete;
  ParallelRunner& operator=(const ParallelRunner&) = delete;

  // Calls body(i) for every i below count and returns when all calls have ended.
  // `body` must not throw.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& body);
  unsigned threads() const { return static_cast<unsigned>(_workers.size()) + 1; }

  // The number of threads to use by default: the processor count, at least 1.
  static unsigned defaultThreads();

 private:
  void workerLoop();
  void runShare();

  std::vector<std::thread> _workers;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _done;
  const std::function<void(std::size_t)>* _body = nullptr;
  std::size_t _count = 0;
  std::atomic<std::size_t> _next{0};
  std::size_t _generation = 0;
  unsigned _busy = 0;
  bool _quit = false;
};

}  // namespace dff
