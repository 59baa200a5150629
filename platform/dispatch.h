// A small dispatch runtime: serial and concurrent queues on a shared thread pool,
// a main queue driven by the application's main thread, cancellable work items,
// barriers, groups, semaphores, queue-specific values and main-run-loop timers.
// Every delay goes through Scheduler, which tests replace with virtual time.
// Runtime::shutdown() ends it all before the process exits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tw::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

inline constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

enum class QoS { unspecified, background, utility, defaultQoS, userInitiated, userInteractive };

// ---------------------------------------------------------------------------------
// Scheduler: the one source of time for delays and timers.

class Scheduler {
 public:
  using Token = std::uint64_t;
  virtual ~Scheduler() = default;
  virtual TimePoint now() const = 0;
  // Calls `fire` (on a scheduler thread, or the thread that advances virtual time)
  // once `deadline` has been reached. `fire` must be quick: it normally just enqueues.
  virtual Token schedule(TimePoint deadline, std::function<void()> fire) = 0;
  // Drops a scheduled call that has not fired yet; no effect otherwise.
  virtual void cancel(Token token) = 0;

  // The process-wide scheduler: real time unless a test installed another one.
  static Scheduler& current();
  static std::shared_ptr<Scheduler> currentShared();
  // Installs `scheduler` process-wide (nullptr restores real time). Returns the old one.
  static std::shared_ptr<Scheduler> install(std::shared_ptr<Scheduler> scheduler);
};

// Virtual time for tests: nothing fires until the test advances the clock.
class VirtualScheduler final : public Scheduler {
 public:
  VirtualScheduler();
  TimePoint now() const override;
  Token schedule(TimePoint deadline, std::function<void()> fire) override;
  void cancel(Token token) override;
  // Moves time forward by `by`, firing every call that falls due, in deadline order
  // (calls scheduled while advancing fire too when they fall inside the window).
  void advance(Duration by);
  std::size_t pendingCount() const;

 private:
  struct Entry {
    TimePoint deadline;
    Token token;
    std::function<void()> fire;
  };
  mutable std::mutex _mutex;
  TimePoint _now;
  Token _nextToken = 1;
  std::deque<Entry> _entries;  // kept sorted by (deadline, token)
};

// Installs a VirtualScheduler for the lifetime of the guard.
class ScopedVirtualTime {
 public:
  ScopedVirtualTime();
  ~ScopedVirtualTime();
  VirtualScheduler& operator*() { return *_scheduler; }
  VirtualScheduler* operator->() { return _scheduler.get(); }

 private:
  std::shared_ptr<VirtualScheduler> _scheduler;
  std::shared_ptr<Scheduler> _previous;
};

// ---------------------------------------------------------------------------------
// Work items

class WorkItem {
 public:
  explicit WorkItem(std::function<void()> block);
  // Runs the block unless the item was cancelled before it started.
  void perform();
  // A cancelled item that has not started never runs; one running keeps running.
  void cancel();
  bool isCancelled() const { return _cancelled.load(); }
  // Blocks until the item has run, or has been skipped because it was cancelled.
  void wait();
  bool wait(Duration timeout);

 private:
  friend class DispatchQueue;
  friend class Runtime;
  void markDone();
  std::function<void()> _block;
  std::atomic<bool> _cancelled{false};
  std::mutex _mutex;
  std::condition_variable _doneCv;
  bool _done = false;
};

// ---------------------------------------------------------------------------------
// Queue-specific values

class SpecificKeyBase {
 public:
  SpecificKeyBase() = default;
  SpecificKeyBase(const SpecificKeyBase&) = delete;
  SpecificKeyBase& operator=(const SpecificKeyBase&) = delete;
};

template <class T>
class SpecificKey : public SpecificKeyBase {};

// ---------------------------------------------------------------------------------
// Queues

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { serial, concurrent, main };

  static std::shared_ptr<DispatchQueue> makeSerial(std::string label, QoS qos = QoS::unspecified);
  static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, QoS qos = QoS::unspecified);
  // The shared concurrent queue of a quality of service.
  static std::shared_ptr<DispatchQueue> global(QoS qos = QoS::defaultQoS);
  // The main queue: run by whichever thread drives MainQueue::run / runUntil.
  static std::shared_ptr<DispatchQueue> main();
  // The queue whose block the calling thread is running, or nullptr.
  static DispatchQueue* current();

  ~DispatchQueue();

  const std::string& label() const { return _label; }
  QoS qos() const { return _qos; }
  Kind kind() const { return _kind; }

  void async(std::function<void()> block);
  void async(const std::shared_ptr<WorkItem>& item);
  // Runs the block on this queue and waits for it. Called from the main thread onto
  // the main queue, it runs inline. Onto the serial queue the caller runs on, it deadlocks.
  void sync(const std::function<void()>& block);
  template <class F>
  auto syncResult(F&& f) -> decltype(f()) {
    std::optional<decltype(f())> result;
    sync([&] { result.emplace(f()); });
    return std::move(*result);
  }
  void asyncAfter(Duration delay, std::function<void()> block);
  void asyncAfter(Duration delay, const std::shared_ptr<WorkItem>& item);
  // On a concurrent queue: runs alone, after everything submitted before it and
  // before everything submitted after it. On a serial queue it is a plain block.
  void asyncBarrier(std::function<void()> block);
  void syncBarrier(const std::function<void()>& block);

  template <class T>
  void setSpecific(const SpecificKey<T>& key, std::shared_ptr<T> value) {
    setSpecificRaw(&key, std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> getSpecific(const SpecificKey<T>& key) const {
    return std::static_pointer_cast<T>(getSpecificRaw(&key));
  }
  // The value of `key` on the queue the calling thread is running, if any.
  template <class T>
  static std::shared_ptr<T> currentSpecific(const SpecificKey<T>& key) {
    DispatchQueue* queue = current();
    return queue ? queue->getSpecific(key) : nullptr;
  }

  struct Job;  // internal

 private:
  friend class BlockingWait;
  friend class Runtime;
  DispatchQueue(std::string label, QoS qos, Kind kind);
  void enqueue(std::function<void()> block, std::shared_ptr<WorkItem> item, bool barrier, bool synchronous = false);
  void pump(std::unique_lock<std::mutex>& lock);
  void runJob(std::shared_ptr<Job> job);
  void runJobHere(std::unique_ptr<Job> job);
  static void buryJob(std::unique_ptr<Job> job);
  bool tryRunInline(const std::function<void()>& block, bool barrier);
  void setSpecificRaw(const SpecificKeyBase* key, std::shared_ptr<void> value);
  std::shared_ptr<void> getSpecificRaw(const SpecificKeyBase* key) const;
  friend class MainQueueAccess;

  std::string _label;
  QoS _qos;
  Kind _kind;
  std::mutex _mutex;
  std::deque<std::unique_ptr<Job>> _pending;
  std::size_t _running = 0;
  std::size_t _lent = 0;  // running jobs blocked in a wait, their slots lent to others
  bool _barrierRunning = false;
  mutable std::mutex _specificMutex;
  std::unordered_map<const SpecificKeyBase*, std::shared_ptr<void>> _specific;
};

using QueuePtr = std::shared_ptr<DispatchQueue>;

// The application's main run loop. One thread at a time drives it.
class MainQueue {
 public:
  // Marks the calling thread as the main thread (done once by main()).
  static void adoptCurrentThread();
  static bool isMainThread();
  // Runs main-queue blocks until stop() is called.
  static void run();
  // Runs main-queue blocks until `predicate` holds (checked after each block and
  // before waiting) or `timeout` of real time passes. Returns the predicate's value.
  static bool runUntil(const std::function<bool()>& predicate, Duration timeout);
  // Runs the blocks already queued, without waiting. Returns how many ran.
  static std::size_t drain();
  // Makes the run() in progress return after its current block; no effect when
  // run() is not running.
  static void stop();
};

// ---------------------------------------------------------------------------------
// Blocking waits

// Marks the calling thread as blocked for its lifetime. A job of a concurrent queue
// (the global ones included) lends its slot meanwhile, so the queue may start
// another job in its place: blocked jobs never use up a queue's width and then wait
// for work that cannot start. The waits of the runtime's own primitives do this;
// code that blocks on anything else from a concurrent queue should do it too.
class BlockingWait {
 public:
  BlockingWait();
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

 private:
  DispatchQueue* _queue = nullptr;
};

// ---------------------------------------------------------------------------------
// Groups and semaphores

class DispatchGroup {
 public:
  void enter();
  // A leave without a matching enter is a fatal error, as a later wait() could
  // otherwise return early or never.
  void leave();
  void async(const QueuePtr& queue, std::function<void()> block);
  // Runs `block` on `queue` once the group is empty (at once if it already is).
  void notify(const QueuePtr& queue, std::function<void()> block);
  void wait();
  bool wait(Duration timeout);

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  long _count = 0;
  std::deque<std::pair<QueuePtr, std::function<void()>>> _notify;
};

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value) : _value(value) {}
  void signal();
  void wait();
  bool wait(Duration timeout);

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  long _value;
};

// ---------------------------------------------------------------------------------
// Timers on the main run loop

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  // Fires `block` on the main queue after `interval`, and every `interval` after that
  // when `repeats`. The run loop keeps the timer until it is invalidated (or has fired
  // once, when not repeating).
  static std::shared_ptr<Timer> scheduled(Duration interval, bool repeats,
                                          std::function<void(Timer&)> block);
  void invalidate();
  bool isValid() const { return _valid.load(); }
  Duration interval() const { return _interval; }

 private:
  Timer(Duration interval, bool repeats, std::function<void(Timer&)> block);
  void arm(TimePoint deadline);
  void fire();

  Duration _interval;
  bool _repeats;
  std::function<void(Timer&)> _block;
  std::atomic<bool> _valid{true};
  std::mutex _mutex;
  Scheduler::Token _token = 0;
  TimePoint _deadline{};
};

// ---------------------------------------------------------------------------------
// The runtime as a whole

class Runtime {
 public:
  // Runs `task` on a background thread of the runtime's pool, outside every queue's
  // width; shutdown() waits for it. For long work that ends on its own or when told.
  static void detach(std::function<void()> task);

  // Ends the runtime before the process exits, so that nothing runs during the
  // exit-time destructors. Called once, on the main thread, after the work the
  // program wanted is done. Work that must finish does: every block already queued
  // and every detached task runs to its end (a stopped scan ends at its next
  // checkpoint), and blocks that wait synchronously for the main queue still run
  // there. Work that may be dropped is dropped without running: delayed blocks and
  // timers not yet due, and asynchronous main-queue blocks. Then the pool's threads
  // and the scheduler's thread end. Blocks queued afterwards never run (synchronous
  // ones run on the caller's thread). Returns false when work was still running
  // after `timeout`: the process must then leave without exit-time destructors.
  static bool shutdown(Duration timeout = seconds(10));
  static bool isShutDown();

  struct Statistics {
    std::size_t threads = 0;  // pool threads alive
    std::size_t idle = 0;     // of them waiting for work
    std::size_t tasks = 0;    // tasks queued or running
    std::size_t failedThreadCreations = 0;  // since the process started
  };
  static Statistics statistics();
  // Tests: the next `count` attempts to start a pool thread fail.
  static void failThreadCreationForTesting(int count);
  // Tests: the pool keeps at most `cap` threads (0 restores the usual cap), so work
  // that needs a free thread while every one is taken can be shown to wait. Returns
  // once idle threads over the cap have ended; false when busy ones still exceed it
  // after `timeout`.
  static bool limitThreadsForTesting(std::size_t cap, Duration timeout = seconds(10));
};

}  // namespace tw::platform
