#include "platform/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tw::platform {
namespace {

// ---------------------------------------------------------------------------------
// What may no longer run once the runtime has shut down is kept here, never run and
// never destroyed: destroying it could run code while the process exits.
void bury(std::function<void()> block) {
  static std::mutex* mutex = new std::mutex();
  static auto* graveyard = new std::vector<std::function<void()>>();
  std::lock_guard lock(*mutex);
  graveyard->push_back(std::move(block));
}

std::atomic<bool> runtimeShutDown{false};

Scheduler& realScheduler();

// ---------------------------------------------------------------------------------
// Thread pool shared by every queue. It grows while queued tasks outnumber idle
// threads (so blocked threads never starve the queues) and shrinks when idle. Its
// threads are joined, never detached: shutdown() knows when the last one has ended.
class ThreadPool {
 public:
  static ThreadPool& shared() {
    // Leaked on purpose: it must outlive every static that might still submit.
    static ThreadPool* pool = new ThreadPool();
    return *pool;
  }

  // False once the pool has shut down: the task was not taken (and is left as it was).
  bool submit(std::function<void()>& task) {
    std::lock_guard lock(_mutex);
    if (_shutDown) return false;
    _tasks.push_back(std::move(task));
    ++_outstanding;
    if (_tasks.size() > _idle && _threads < _cap) {
      spawnLocked();
    } else {
      _cv.notify_one();
    }
    return true;
  }

  // Marks the pool shut down when no task is queued or running; false otherwise.
  bool shutDownIfQuiet() {
    std::lock_guard lock(_mutex);
    if (_outstanding != 0) return false;
    _shutDown = true;
    return true;
  }

  // Ends every pool thread (the pool must be shut down) and joins them.
  void endThreads() {
    std::optional<std::thread> last;
    {
      std::unique_lock lock(_mutex);
      _cv.notify_all();
      _threadsEnded.wait(lock, [this] { return _threads == 0; });
      last = std::move(_finished);
      _finished.reset();
    }
    if (last && last->joinable()) last->join();
  }

  Runtime::Statistics statistics() {
    std::lock_guard lock(_mutex);
    return {_threads, _idle, _outstanding, _failedCreations};
  }

  void failThreadCreation(int count) {
    std::lock_guard lock(_mutex);
    _failCreations = count;
  }

  // Tests: at most `cap` threads (0: the usual cap). Idle threads over it end; the call
  // returns once no more than `cap` remain (false when busy ones kept it over for
  // `timeout`). Tasks queued while the pool was full get threads when it is raised.
  bool limitThreads(std::size_t cap, Duration timeout) {
    std::unique_lock lock(_mutex);
    _cap = cap == 0 ? kMaxThreads : cap;
    for (std::size_t wanted = _tasks.size() > _idle ? _tasks.size() - _idle : 0; wanted > 0; --wanted) {
      if (_shutDown || _threads >= _cap || !spawnLocked()) break;
    }
    _cv.notify_all();
    return _threadsEnded.wait_for(lock, timeout, [this] { return _threads <= _cap; });
  }

 private:
  static constexpr std::size_t kMaxThreads = 128;

  // Starts one thread. When that fails (the system is out of threads) nothing is
  // counted, and another attempt is made shortly: queued tasks wait for a thread,
  // they are not lost, and the cap stays where it was.
  bool spawnLocked() {
    ++_threads;
    try {
      if (_failCreations > 0) {
        --_failCreations;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      std::thread thread([this] { work(); });
      const auto id = thread.get_id();
      _workers.emplace(id, std::move(thread));
      return true;
    } catch (const std::system_error&) {
      --_threads;
      ++_failedCreations;
      scheduleRetryLocked();
      return false;
    }
  }

  void scheduleRetryLocked() {
    if (_retryPending) return;
    _retryPending = true;
    auto& scheduler = realScheduler();
    scheduler.schedule(scheduler.now() + std::chrono::milliseconds(10), [this] {
      std::lock_guard lock(_mutex);
      _retryPending = false;
      // One thread for each task that no idle thread will take.
      for (std::size_t wanted = _tasks.size() > _idle ? _tasks.size() - _idle : 0; wanted > 0; --wanted) {
        if (_shutDown || _threads >= _cap || !spawnLocked()) break;
      }
    });
  }

  void work() {
    std::unique_lock lock(_mutex);
    for (;;) {
      if (_tasks.empty()) {
        if (_shutDown || _threads > _cap) break;
        ++_idle;
        bool woke = _cv.wait_for(lock, std::chrono::seconds(15), [this] { return !_tasks.empty() || _shutDown || _threads > _cap; });
        --_idle;
        if (_tasks.empty()) {
          if (!woke || _shutDown) break;
          continue;
        }
      }
      auto task = std::move(_tasks.front());
      _tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures before taking the lock again
      lock.lock();
      --_outstanding;
    }
    // Hand this thread's handle over to be joined, and join the one handed over before.
    --_threads;
    std::optional<std::thread> previous = std::move(_finished);
    auto self = _workers.extract(std::this_thread::get_id());
    _finished.reset();
    if (!self.empty()) _finished = std::move(self.mapped());
    _threadsEnded.notify_all();  // shutdown waits for none left, limitThreads for fewer
    lock.unlock();
    if (previous && previous->joinable()) previous->join();
  }

  std::mutex _mutex;
  std::condition_variable _cv;
  std::condition_variable _threadsEnded;
  std::deque<std::function<void()>> _tasks;
  std::unordered_map<std::thread::id, std::thread> _workers;
  std::optional<std::thread> _finished;  // an ended thread not joined yet
  std::size_t _threads = 0;
  std::size_t _idle = 0;
  std::size_t _outstanding = 0;  // queued or running
  int _failCreations = 0;  // tests: creations still to fail
  std::size_t _failedCreations = 0;
  bool _retryPending = false;
  bool _shutDown = false;
  std::size_t _cap = kMaxThreads;  // tests may lower it
};

// ---------------------------------------------------------------------------------
// Real-time scheduler: one thread sleeping until the earliest deadline.

class RealScheduler final : public Scheduler {
 public:
  RealScheduler() : _thread([this] { loop(); }) {}
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Token schedule(TimePoint deadline, std::function<void()> fire) override {
    std::lock_guard lock(_mutex);
    Token token = _nextToken++;
    if (_stopped) {
      bury(std::move(fire));
      return token;
    }
    _entries.emplace(std::make_pair(deadline, token), std::move(fire));
    _cv.notify_one();
    return token;
  }
  void cancel(Token token) override {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(_mutex);
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
      if (it->first.second == token) {
        dropped = std::move(it->second);
        _entries.erase(it);
        return;
      }
    }
  }

  // Drops every call not fired yet (destroyed here, on the caller's thread) and ends
  // the scheduler's thread; later calls are never fired.
  void shutdown() {
    std::map<std::pair<TimePoint, Token>, std::function<void()>> dropped;
    {
      std::lock_guard lock(_mutex);
      _stopped = true;
      dropped.swap(_entries);
      _cv.notify_all();
    }
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

 private:
  void loop() {
    std::unique_lock lock(_mutex);
    for (;;) {
      if (_stopped) return;
      if (_entries.empty()) {
        _cv.wait(lock);
        continue;
      }
      auto first = _entries.begin();
      // Copied: a cancel() while waiting may erase the entry.
      const TimePoint deadline = first->first.first;
      if (deadline > now()) {
        _cv.wait_until(lock, deadline);
        continue;
      }
      auto fire = std::move(first->second);
      _entries.erase(first);
      lock.unlock();
      fire();
      fire = nullptr;
      lock.lock();
    }
  }

  std::mutex _mutex;
  std::condition_variable _cv;
  Token _nextToken = 1;
  bool _stopped = false;
  std::map<std::pair<TimePoint, Token>, std::function<void()>> _entries;
  std::thread _thread;  // last: starts once the rest is ready
};

struct SchedulerSlot {
  std::mutex mutex;
  std::shared_ptr<Scheduler> installed;
  std::shared_ptr<RealScheduler> real;
};

SchedulerSlot& schedulerSlot() {
  static SchedulerSlot* slot = [] {
    auto* s = new SchedulerSlot();
    s->real = std::make_shared<RealScheduler>();
    return s;
  }();
  return *slot;
}

Scheduler& realScheduler() { return *schedulerSlot().real; }

thread_local DispatchQueue* tlsCurrentQueue = nullptr;
// The concurrent queue whose slot the calling thread's job holds, if any.
thread_local DispatchQueue* tlsSlotQueue = nullptr;

std::size_t concurrentWidth() {
  static const std::size_t width = std::max<std::size_t>(4, 2 * std::max(1u, std::thread::hardware_concurrency()));
  return width;
}

// The main queue's run loop state.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable cv;
  std::thread::id mainThread;
  bool hasMainThread = false;
  bool stopRequested = false;
  int runDepth = 0;  // run() calls in progress
};

MainLoop& mainLoop() {
  static MainLoop* loop = new MainLoop();
  return *loop;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Scheduler

std::shared_ptr<Scheduler> Scheduler::currentShared() {
  auto& slot = schedulerSlot();
  std::lock_guard lock(slot.mutex);
  return slot.installed ? slot.installed : slot.real;
}

Scheduler& Scheduler::current() { return *currentShared(); }

std::shared_ptr<Scheduler> Scheduler::install(std::shared_ptr<Scheduler> scheduler) {
  auto& slot = schedulerSlot();
  std::lock_guard lock(slot.mutex);
  auto previous = slot.installed;
  slot.installed = std::move(scheduler);
  return previous;
}

VirtualScheduler::VirtualScheduler() : _now(std::chrono::steady_clock::now()) {}

TimePoint VirtualScheduler::now() const {
  std::lock_guard lock(_mutex);
  return _now;
}

Scheduler::Token VirtualScheduler::schedule(TimePoint deadline, std::function<void()> fire) {
  std::lock_guard lock(_mutex);
  Token token = _nextToken++;
  auto pos = std::upper_bound(_entries.begin(), _entries.end(), deadline,
                              [](TimePoint d, const Entry& e) { return d < e.deadline; });
  _entries.insert(pos, Entry{deadline, token, std::move(fire)});
  return token;
}

void VirtualScheduler::cancel(Token token) {
  std::function<void()> dropped;
  std::lock_guard lock(_mutex);
  auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.token == token; });
  if (it != _entries.end()) {
    dropped = std::move(it->fire);
    _entries.erase(it);
  }
}

void VirtualScheduler::advance(Duration by) {
  TimePoint target;
  {
    std::lock_guard lock(_mutex);
    target = _now + by;
  }
  for (;;) {
    std::function<void()> fire;
    {
      std::lock_guard lock(_mutex);
      if (_entries.empty() || _entries.front().deadline > target) {
        _now = target;
        return;
      }
      _now = std::max(_now, _entries.front().deadline);
      fire = std::move(_entries.front().fire);
      _entries.pop_front();
    }
    fire();
  }
}

std::size_t VirtualScheduler::pendingCount() const {
  std::lock_guard lock(_mutex);
  return _entries.size();
}

ScopedVirtualTime::ScopedVirtualTime()
    : _scheduler(std::make_shared<VirtualScheduler>()), _previous(Scheduler::install(_scheduler)) {}

ScopedVirtualTime::~ScopedVirtualTime() { Scheduler::install(_previous); }

// ---------------------------------------------------------------------------------
// Work items

WorkItem::WorkItem(std::function<void()> block) : _block(std::move(block)) {}

void WorkItem::perform() {
  if (!_cancelled.load() && _block) _block();
  markDone();
}

void WorkItem::cancel() { _cancelled.store(true); }

void WorkItem::markDone() {
  std::lock_guard lock(_mutex);
  _done = true;
  _doneCv.notify_all();
}

void WorkItem::wait() {
  std::unique_lock lock(_mutex);
  if (_done) return;
  lock.unlock();
  BlockingWait blocked;
  lock.lock();
  _doneCv.wait(lock, [this] { return _done; });
}

bool WorkItem::wait(Duration timeout) {
  std::unique_lock lock(_mutex);
  if (_done) return true;
  lock.unlock();
  BlockingWait blocked;
  lock.lock();
  return _doneCv.wait_for(lock, timeout, [this] { return _done; });
}

// ---------------------------------------------------------------------------------
// Queues

struct DispatchQueue::Job {
  std::function<void()> block;
  std::shared_ptr<WorkItem> item;
  bool barrier = false;
  bool synchronous = false;  // a caller waits for it (sync, syncBarrier)
};

DispatchQueue::DispatchQueue(std::string label, QoS qos, Kind kind)
    : _label(std::move(label)), _qos(qos), _kind(kind) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label, QoS qos) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), qos, Kind::serial));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, QoS qos) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), qos, Kind::concurrent));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos) {
  static std::mutex mutex;
  static auto* queues = new std::map<QoS, std::shared_ptr<DispatchQueue>>();
  std::lock_guard lock(mutex);
  auto& q = (*queues)[qos];
  if (!q) q = makeConcurrent("global", qos);
  return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static auto* queue = new std::shared_ptr<DispatchQueue>(
      new DispatchQueue("com.apple.main-thread", QoS::userInteractive, Kind::main));
  return *queue;
}

DispatchQueue* DispatchQueue::current() { return tlsCurrentQueue; }

void DispatchQueue::async(std::function<void()> block) { enqueue(std::move(block), nullptr, false); }

void DispatchQueue::async(const std::shared_ptr<WorkItem>& item) { enqueue(nullptr, item, false); }

void DispatchQueue::asyncBarrier(std::function<void()> block) {
  enqueue(std::move(block), nullptr, _kind == Kind::concurrent);
}

void DispatchQueue::enqueue(std::function<void()> block, std::shared_ptr<WorkItem> item, bool barrier,
                            bool synchronous) {
  auto job = std::make_unique<Job>(Job{std::move(block), std::move(item), barrier, synchronous});
  if (runtimeShutDown.load() && _kind != Kind::main) {
    // Nothing starts any more. A caller waiting for its block gets it run here.
    if (synchronous) {
      runJobHere(std::move(job));
    } else {
      buryJob(std::move(job));
    }
    return;
  }
  if (_kind == Kind::main) {
    auto& loop = mainLoop();
    {
      std::lock_guard lock(_mutex);
      _pending.push_back(std::move(job));
    }
    std::lock_guard lock(loop.mutex);
    loop.cv.notify_all();
    return;
  }
  std::unique_lock lock(_mutex);
  _pending.push_back(std::move(job));
  pump(lock);
}

void DispatchQueue::pump(std::unique_lock<std::mutex>&) {
  const std::size_t width = _kind == Kind::serial ? 1 : concurrentWidth();
  while (!_pending.empty() && !_barrierRunning) {
    Job& head = *_pending.front();
    if (head.barrier) {
      if (_running > 0 || _lent > 0) break;  // a blocked job is still running
      _barrierRunning = true;
    } else if (_running >= width) {
      break;
    }
    std::shared_ptr<Job> job(std::move(_pending.front()));
    _pending.pop_front();
    ++_running;
    std::function<void()> task = [self = shared_from_this(), job]() mutable { self->runJob(std::move(job)); };
    if (!ThreadPool::shared().submit(task)) {
      // Shut down meanwhile: the job never runs (a waiting caller is woken).
      if (job->item) job->item->markDone();
      bury(std::move(task));
      --_running;
    }
    if (_barrierRunning) break;
  }
}

void DispatchQueue::runJobHere(std::unique_ptr<Job> job) {
  DispatchQueue* previous = tlsCurrentQueue;
  DispatchQueue* previousSlot = tlsSlotQueue;
  tlsCurrentQueue = this;
  tlsSlotQueue = nullptr;
  if (job->item) {
    job->item->perform();
  } else if (job->block) {
    job->block();
  }
  tlsCurrentQueue = previous;
  tlsSlotQueue = previousSlot;
}

void DispatchQueue::buryJob(std::unique_ptr<Job> job) {
  if (job->item) {
    job->item->cancel();
    job->item->markDone();
  }
  std::shared_ptr<Job> held(std::move(job));
  bury([held] {});
}

void DispatchQueue::runJob(std::shared_ptr<Job> job) {
  DispatchQueue* previous = tlsCurrentQueue;
  DispatchQueue* previousSlot = tlsSlotQueue;
  tlsCurrentQueue = this;
  tlsSlotQueue = _kind == Kind::concurrent ? this : nullptr;
  if (job->item) {
    job->item->perform();
  } else if (job->block) {
    job->block();
  }
  tlsCurrentQueue = previous;
  tlsSlotQueue = previousSlot;
  const bool barrier = job->barrier;
  job.reset();  // release captures before the queue moves on
  if (_kind == Kind::main) return;
  std::unique_lock lock(_mutex);
  --_running;
  if (barrier) _barrierRunning = false;
  pump(lock);
}

bool DispatchQueue::tryRunInline(const std::function<void()>& block, bool barrier) {
  if (_kind == Kind::main) {
    if (!MainQueue::isMainThread()) return false;
  } else {
    // Like the system runtime, a sync onto an idle queue runs on the caller's thread:
    // no thread hop, so flag reads through a lock queue stay cheap.
    std::lock_guard lock(_mutex);
    const std::size_t width = _kind == Kind::serial ? 1 : concurrentWidth();
    const bool exclusive = barrier || _kind == Kind::serial;
    if (!_pending.empty() || _barrierRunning || (exclusive ? _running > 0 : _running >= width)) return false;
    ++_running;
    if (barrier) _barrierRunning = true;
  }
  DispatchQueue* previous = tlsCurrentQueue;
  DispatchQueue* previousSlot = tlsSlotQueue;
  tlsCurrentQueue = this;
  tlsSlotQueue = _kind == Kind::concurrent ? this : nullptr;
  block();
  tlsCurrentQueue = previous;
  tlsSlotQueue = previousSlot;
  if (_kind != Kind::main) {
    std::unique_lock lock(_mutex);
    --_running;
    if (barrier) _barrierRunning = false;
    pump(lock);
  }
  return true;
}

void DispatchQueue::sync(const std::function<void()>& block) {
  if (tryRunInline(block, false)) return;
  auto item = std::make_shared<WorkItem>(block);
  enqueue(nullptr, item, false, true);
  item->wait();
}

void DispatchQueue::syncBarrier(const std::function<void()>& block) {
  const bool barrier = _kind == Kind::concurrent;
  if (tryRunInline(block, barrier)) return;
  auto item = std::make_shared<WorkItem>(block);
  enqueue(nullptr, item, barrier, true);
  item->wait();
}

void DispatchQueue::asyncAfter(Duration delay, std::function<void()> block) {
  auto self = shared_from_this();
  auto scheduler = Scheduler::currentShared();
  scheduler->schedule(scheduler->now() + delay,
                      [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void DispatchQueue::asyncAfter(Duration delay, const std::shared_ptr<WorkItem>& item) {
  auto self = shared_from_this();
  auto scheduler = Scheduler::currentShared();
  scheduler->schedule(scheduler->now() + delay, [self, item] { self->async(item); });
}

void DispatchQueue::setSpecificRaw(const SpecificKeyBase* key, std::shared_ptr<void> value) {
  std::lock_guard lock(_specificMutex);
  if (value) {
    _specific[key] = std::move(value);
  } else {
    _specific.erase(key);
  }
}

std::shared_ptr<void> DispatchQueue::getSpecificRaw(const SpecificKeyBase* key) const {
  std::lock_guard lock(_specificMutex);
  auto it = _specific.find(key);
  return it == _specific.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------
// Main queue run loop

void MainQueue::adoptCurrentThread() {
  auto& loop = mainLoop();
  std::lock_guard lock(loop.mutex);
  loop.mainThread = std::this_thread::get_id();
  loop.hasMainThread = true;
}

bool MainQueue::isMainThread() {
  auto& loop = mainLoop();
  std::lock_guard lock(loop.mutex);
  return loop.hasMainThread && loop.mainThread == std::this_thread::get_id();
}

class MainQueueAccess {
 public:
  static std::unique_ptr<DispatchQueue::Job> tryPop() {
    auto queue = DispatchQueue::main();
    std::lock_guard lock(queue->_mutex);
    if (queue->_pending.empty()) return nullptr;
    auto job = std::move(queue->_pending.front());
    queue->_pending.pop_front();
    return job;
  }
  static bool hasPending() {
    auto queue = DispatchQueue::main();
    std::lock_guard lock(queue->_mutex);
    return !queue->_pending.empty();
  }
  static void run(std::unique_ptr<DispatchQueue::Job> job) {
    DispatchQueue::main()->runJob(std::shared_ptr<DispatchQueue::Job>(std::move(job)));
  }
};

namespace {

// Pops one main-queue job, waiting until `deadline` (forever when absent) unless
// `wait` is false; returns nullptr on timeout or, when `honourStop`, on stop().
std::unique_ptr<DispatchQueue::Job> popMainJob(const std::optional<std::chrono::steady_clock::time_point>& deadline,
                                                bool honourStop, bool wait) {
  auto& loop = mainLoop();
  for (;;) {
    {
      std::lock_guard lock(loop.mutex);
      if (honourStop && loop.stopRequested) return nullptr;
    }
    if (auto job = MainQueueAccess::tryPop()) return job;
    if (!wait) return nullptr;
    std::unique_lock lock(loop.mutex);
    // Enqueuing notifies under loop.mutex, so checking here cannot miss a wake-up.
    if (MainQueueAccess::hasPending()) continue;
    if (honourStop && loop.stopRequested) return nullptr;
    if (deadline) {
      if (std::chrono::steady_clock::now() >= *deadline) return nullptr;
      loop.cv.wait_until(lock, *deadline);
    } else {
      loop.cv.wait(lock);
    }
  }
}

}  // namespace

void MainQueue::run() {
  auto& loop = mainLoop();
  {
    std::lock_guard lock(loop.mutex);
    ++loop.runDepth;
  }
  for (;;) {
    auto job = popMainJob(std::nullopt, true, true);
    if (!job) break;
    MainQueueAccess::run(std::move(job));
  }
  std::lock_guard lock(loop.mutex);
  --loop.runDepth;
  loop.stopRequested = false;
}

bool MainQueue::runUntil(const std::function<bool()>& predicate, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    auto job = popMainJob(deadline, false, true);
    if (!job) return predicate();
    MainQueueAccess::run(std::move(job));
  }
}

std::size_t MainQueue::drain() {
  std::size_t count = 0;
  while (auto job = popMainJob(std::nullopt, false, false)) {
    MainQueueAccess::run(std::move(job));
    ++count;
  }
  return count;
}

void MainQueue::stop() {
  auto& loop = mainLoop();
  std::lock_guard lock(loop.mutex);
  if (loop.runDepth == 0) return;  // like a run loop that is not running: nothing to stop
  loop.stopRequested = true;
  loop.cv.notify_all();
}

// ---------------------------------------------------------------------------------
// Blocking waits

BlockingWait::BlockingWait() : _queue(tlsSlotQueue) {
  if (!_queue) return;
  tlsSlotQueue = nullptr;  // a nested wait has no slot left to lend
  std::unique_lock lock(_queue->_mutex);
  --_queue->_running;
  ++_queue->_lent;
  _queue->pump(lock);
}

BlockingWait::~BlockingWait() {
  if (!_queue) return;
  {
    // Back to running: the queue may be over its width until this job ends.
    std::lock_guard lock(_queue->_mutex);
    --_queue->_lent;
    ++_queue->_running;
  }
  tlsSlotQueue = _queue;
}

// ---------------------------------------------------------------------------------
// Groups and semaphores

void DispatchGroup::enter() {
  std::lock_guard lock(_mutex);
  ++_count;
}

void DispatchGroup::leave() {
  std::deque<std::pair<QueuePtr, std::function<void()>>> notify;
  {
    std::lock_guard lock(_mutex);
    if (_count <= 0) {
      // Like the system runtime: a programming error that would make wait() lie.
      std::fputs("fatal: unbalanced call to DispatchGroup::leave()\n", stderr);
      std::abort();
    }
    if (--_count > 0) return;
    notify.swap(_notify);
    _cv.notify_all();
  }
  for (auto& [queue, block] : notify) queue->async(std::move(block));
}

void DispatchGroup::async(const QueuePtr& queue, std::function<void()> block) {
  enter();
  queue->async([this, block = std::move(block)] {
    block();
    leave();
  });
}

void DispatchGroup::notify(const QueuePtr& queue, std::function<void()> block) {
  {
    std::lock_guard lock(_mutex);
    if (_count > 0) {
      _notify.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

void DispatchGroup::wait() {
  std::unique_lock lock(_mutex);
  if (_count == 0) return;
  lock.unlock();
  BlockingWait blocked;
  lock.lock();
  _cv.wait(lock, [this] { return _count == 0; });
}

bool DispatchGroup::wait(Duration timeout) {
  std::unique_lock lock(_mutex);
  if (_count == 0) return true;
  lock.unlock();
  BlockingWait blocked;
  lock.lock();
  return _cv.wait_for(lock, timeout, [this] { return _count == 0; });
}

void DispatchSemaphore::signal() {
  std::lock_guard lock(_mutex);
  ++_value;
  _cv.notify_one();
}

void DispatchSemaphore::wait() {
  std::unique_lock lock(_mutex);
  if (_value <= 0) {
    lock.unlock();
    BlockingWait blocked;
    lock.lock();
    _cv.wait(lock, [this] { return _value > 0; });
  }
  --_value;
}

bool DispatchSemaphore::wait(Duration timeout) {
  std::unique_lock lock(_mutex);
  if (_value <= 0) {
    lock.unlock();
    BlockingWait blocked;
    lock.lock();
    if (!_cv.wait_for(lock, timeout, [this] { return _value > 0; })) return false;
  }
  --_value;
  return true;
}

// ---------------------------------------------------------------------------------
// Timers

Timer::Timer(Duration interval, bool repeats, std::function<void(Timer&)> block)
    // Like the desktop's timers, a non-positive interval is taken as 0.1 ms.
    : _interval(std::max<Duration>(interval, std::chrono::microseconds(100))),
      _repeats(repeats),
      _block(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, std::function<void(Timer&)> block) {
  std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(block)));
  timer->arm(Scheduler::current().now() + timer->_interval);
  return timer;
}

void Timer::arm(TimePoint deadline) {
  // The scheduled call holds the timer, as a run loop holds its timers until invalidated.
  auto self = shared_from_this();
  std::lock_guard lock(_mutex);
  _deadline = deadline;
  _token = Scheduler::current().schedule(deadline, [self] {
    DispatchQueue::main()->async([self] { self->fire(); });
  });
}

void Timer::fire() {
  if (!_valid.load()) return;
  _block(*this);
  if (!_valid.load()) return;
  if (_repeats) {
    // After a stall the missed fires are not made up back to back: the timer fires
    // once late, then keeps to its schedule from the next deadline still ahead.
    const TimePoint now = Scheduler::current().now();
    TimePoint next;
    {
      std::lock_guard lock(_mutex);
      next = _deadline + _interval;
      if (next <= now) next += ((now - next) / _interval + 1) * _interval;
    }
    arm(next);
  } else {
    _valid.store(false);
  }
}

void Timer::invalidate() {
  if (!_valid.exchange(false)) return;
  Scheduler::Token token;
  {
    std::lock_guard lock(_mutex);
    token = _token;
  }
  Scheduler::current().cancel(token);
}

// ---------------------------------------------------------------------------------
// The runtime as a whole

void Runtime::detach(std::function<void()> task) {
  if (runtimeShutDown.load() || !ThreadPool::shared().submit(task)) bury(std::move(task));
}

bool Runtime::shutdown(Duration timeout) {
  if (runtimeShutDown.load()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Delayed blocks and timers not due yet are dropped; nothing fires any more.
  schedulerSlot().real->shutdown();

  // Main-queue blocks: those a thread waits for run here, the others are dropped.
  auto settleMainQueue = [] {
    while (auto job = MainQueueAccess::tryPop()) {
      if (job->synchronous) {
        MainQueueAccess::run(std::move(job));
      } else {
        DispatchQueue::buryJob(std::move(job));
      }
    }
  };
  auto& pool = ThreadPool::shared();
  bool quiet = false;
  for (;;) {
    settleMainQueue();
    if (pool.shutDownIfQuiet()) {
      quiet = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::unique_lock lock(mainLoop().mutex);
    mainLoop().cv.wait_for(lock, std::chrono::milliseconds(2));
  }
  runtimeShutDown.store(true);
  if (!quiet) return false;
  settleMainQueue();
  pool.endThreads();
  return true;
}

bool Runtime::isShutDown() { return runtimeShutDown.load(); }

Runtime::Statistics Runtime::statistics() { return ThreadPool::shared().statistics(); }

void Runtime::failThreadCreationForTesting(int count) { ThreadPool::shared().failThreadCreation(count); }

bool Runtime::limitThreadsForTesting(std::size_t cap, Duration timeout) {
  return ThreadPool::shared().limitThreads(cap, timeout);
}

}  // namespace tw::platform
