/*
 * Runs a loop's indices on the calling thread plus threads - 1 workers. forEach publishes the body
 * and count under the mutex and bumps a generation that wakes each worker once; indices are handed
 * out by an atomic counter, so each runs exactly once.
 */
#include "dff/parallel.h"

#include <algorithm>

namespace dff {

ParallelRunner::ParallelRunner(unsigned threads) {
  for (unsigned i = 1; i < std::max(1u, threads); ++i) _workers.emplace_back([this] { workerLoop(); });
}

ParallelRunner::~ParallelRunner() {
  {
    std::lock_guard lock(_mutex);
    // Set under the lock so a worker cannot miss the wake-up.
    _quit = true;
  }
  _wake.notify_all();
  for (auto& worker : _workers) worker.join();
}

unsigned ParallelRunner::defaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

void ParallelRunner::runShare() {
  for (std::size_t i = _next.fetch_add(1); i < _count; i = _next.fetch_add(1)) (*_body)(i);
}

void ParallelRunner::forEach(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (_workers.empty() || count == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  {
    std::lock_guard lock(_mutex);
    _body = &body;
    _count = count;
    _next.store(0);
    // Every worker must check in, even with fewer indices than threads, so the body pointer
    // outlives all its uses.
    _busy = static_cast<unsigned>(_workers.size());
    ++_generation;
  }
  _wake.notify_all();
  runShare();
  std::unique_lock lock(_mutex);
  _done.wait(lock, [this] { return _busy == 0; });
  _body = nullptr;
}

void ParallelRunner::workerLoop() {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] { return _quit || _generation != seen; });
      if (_quit) return;
      seen = _generation;
    }
    runShare();
    {
      std::lock_guard lock(_mutex);
      if (--_busy == 0) _done.notify_all();
    }
  }
}

}  // namespace dff
