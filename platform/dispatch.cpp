#include "platform/dispatch.h"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

namespace tw::platform {

// ---------------------------------------------------------------------------------
// Thread pool shared by every queue. It grows while queued tasks outnumber idle
// threads (so blocked threads never starve the queues) and shrinks when idle.
namespace {

class ThreadPool {
 public:
  static ThreadPool& shared() {
    // Leaked on purpose: detached workers may still run while statics are destroyed.
    static ThreadPool* pool = new ThreadPool();
    return *pool;
  }

  void submit(std::function<void()> task) {
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    if (_tasks.size() > _idle && _threads < kMaxThreads) {
      ++_threads;
      std::thread([this] { work(); }).detach();
    } else {
      _cv.notify_one();
    }
  }

 private:
  static constexpr std::size_t kMaxThreads = 128;

  void work() {
    std::unique_lock lock(_mutex);
    for (;;) {
      if (_tasks.empty()) {
        ++_idle;
        bool woke = _cv.wait_for(lock, std::chrono::seconds(15), [this] { return !_tasks.empty(); });
        --_idle;
        if (!woke) {
          --_threads;
          return;
        }
      }
      auto task = std::move(_tasks.front());
      _tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures before taking the lock again
      lock.lock();
    }
  }

  std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _tasks;
  std::size_t _threads = 0;
  std::size_t _idle = 0;
};

// ---------------------------------------------------------------------------------
// Real-time scheduler: one thread sleeping until the earliest deadline.

class RealScheduler final : public Scheduler {
 public:
  RealScheduler() {
    std::thread([this] { loop(); }).detach();
  }
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Token schedule(TimePoint deadline, std::function<void()> fire) override {
    std::lock_guard lock(_mutex);
    Token token = _nextToken++;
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

 private:
  void loop() {
    std::unique_lock lock(_mutex);
    for (;;) {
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
  std::map<std::pair<TimePoint, Token>, std::function<void()>> _entries;
};

struct SchedulerSlot {
  std::mutex mutex;
  std::shared_ptr<Scheduler> installed;
  std::shared_ptr<Scheduler> real;
};

SchedulerSlot& schedulerSlot() {
  static SchedulerSlot* slot = [] {
    auto* s = new SchedulerSlot();
    s->real = std::make_shared<RealScheduler>();
    return s;
  }();
  return *slot;
}

thread_local DispatchQueue* tlsCurrentQueue = nullptr;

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
  _doneCv.wait(lock, [this] { return _done; });
}

bool WorkItem::wait(Duration timeout) {
  std::unique_lock lock(_mutex);
  return _doneCv.wait_for(lock, timeout, [this] { return _done; });
}

// ---------------------------------------------------------------------------------
// Queues

struct DispatchQueue::Job {
  std::function<void()> block;
  std::shared_ptr<WorkItem> item;
  bool barrier = false;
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

void DispatchQueue::enqueue(std::function<void()> block, std::shared_ptr<WorkItem> item, bool barrier) {
  auto job = std::make_unique<Job>(Job{std::move(block), std::move(item), barrier});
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
      if (_running > 0) break;
      _barrierRunning = true;
    } else if (_running >= width) {
      break;
    }
    std::shared_ptr<Job> job(std::move(_pending.front()));
    _pending.pop_front();
    ++_running;
    ThreadPool::shared().submit([self = shared_from_this(), job]() mutable { self->runJob(std::move(job)); });
    if (_barrierRunning) break;
  }
}

void DispatchQueue::runJob(std::shared_ptr<Job> job) {
  DispatchQueue* previous = tlsCurrentQueue;
  tlsCurrentQueue = this;
  if (job->item) {
    job->item->perform();
  } else if (job->block) {
    job->block();
  }
  tlsCurrentQueue = previous;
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
  tlsCurrentQueue = this;
  block();
  tlsCurrentQueue = previous;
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
  enqueue(nullptr, item, false);
  item->wait();
}

void DispatchQueue::syncBarrier(const std::function<void()>& block) {
  const bool barrier = _kind == Kind::concurrent;
  if (tryRunInline(block, barrier)) return;
  auto item = std::make_shared<WorkItem>(block);
  enqueue(nullptr, item, barrier);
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
  for (;;) {
    auto job = popMainJob(std::nullopt, true, true);
    if (!job) break;
    MainQueueAccess::run(std::move(job));
  }
  auto& loop = mainLoop();
  std::lock_guard lock(loop.mutex);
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
  loop.stopRequested = true;
  loop.cv.notify_all();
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
    if (_count <= 0) return;  // unbalanced leave: ignored rather than underflowing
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
  _cv.wait(lock, [this] { return _count == 0; });
}

bool DispatchGroup::wait(Duration timeout) {
  std::unique_lock lock(_mutex);
  return _cv.wait_for(lock, timeout, [this] { return _count == 0; });
}

void DispatchSemaphore::signal() {
  std::lock_guard lock(_mutex);
  ++_value;
  _cv.notify_one();
}

void DispatchSemaphore::wait() {
  std::unique_lock lock(_mutex);
  _cv.wait(lock, [this] { return _value > 0; });
  --_value;
}

bool DispatchSemaphore::wait(Duration timeout) {
  std::unique_lock lock(_mutex);
  if (!_cv.wait_for(lock, timeout, [this] { return _value > 0; })) return false;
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
    TimePoint next;
    {
      std::lock_guard lock(_mutex);
      next = _deadline + _interval;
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

}  // namespace tw::platform
