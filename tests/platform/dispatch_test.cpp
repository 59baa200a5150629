/*
 * Exercises the dispatch runtime through its public calls: serial and concurrent queues, barriers,
 * cancellable work items, queue-specific values, groups, semaphores, the main queue, timers, the
 * global queue and runtime shutdown. Several tests swap the real clock for ScopedVirtualTime, so
 * delayed work and timers fire only when the test advances that clock and, for timers, drains the
 * main queue. Others wait in real time through eventually(), which polls a condition set on a pool
 * thread. Tests that end the process or are expected to abort run in a child process.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/operation_queue.h"

using namespace tw::platform;
using namespace std::chrono_literals;

namespace {

// Waits (real time) for a condition set by another thread.
bool eventually(const std::function<bool()>& done, Duration timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every millisecond; the condition is checked before the deadline, so one that becomes
  // true just before the timeout still returns true.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(DispatchQueue, SerialRunsInOrderOneAtATime) {
  auto queue = DispatchQueue::makeSerial("test.serial", QoS::utility);
  EXPECT_EQ(queue->label(), "test.serial");
  EXPECT_EQ(queue->qos(), QoS::utility);
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    // order is written without a lock, which relies on the serial queue running one block at a
    // time; if two blocks ever overlapped, the inside counter would be non-zero on entry.
    queue->async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  // The empty sync block is queued behind all 200 async blocks, so when it returns every earlier
  // block has run.
  queue->sync([] {});
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, BarrierRunsAloneBetweenEarlierAndLaterBlocks) {
  auto queue = DispatchQueue::makeConcurrent("test.concurrent");
  std::atomic<int> running{0}, before{0}, after{0};
  std::atomic<bool> barrierAlone{true};
  int beforeAtBarrier = -1, afterAtBarrier = -1;
  for (int i = 0; i < 20; ++i) {
    // Each block sleeps 1 ms so the 20 blocks are likely to be running at the same time when the
    // barrier is queued.
    queue->async([&] {
      running++;
      std::this_thread::sleep_for(1ms);
      before++;
      running--;
    });
  }
  // The barrier must find no block running and must see all 20 earlier blocks done (20) and none
  // of the later ones started (0).
  queue->asyncBarrier([&] {
    if (running.load() != 0) barrierAlone = false;
    beforeAtBarrier = before.load();
    afterAtBarrier = after.load();
  });
  for (int i = 0; i < 20; ++i) queue->async([&] { after++; });
  // An empty sync barrier returns only after everything queued before it, including the 20 later
  // blocks, has finished.
  queue->syncBarrier([] {});
  EXPECT_TRUE(barrierAlone);
  EXPECT_EQ(beforeAtBarrier, 20);
  EXPECT_EQ(afterAtBarrier, 0);
  EXPECT_EQ(after.load(), 20);
}

TEST(DispatchQueue, CancelledWorkItemNeverRunsButWaitReturns) {
  auto queue = DispatchQueue::makeSerial("test.cancel");
  DispatchSemaphore gate(0);
  // Keeps the serial queue busy so the work item is still waiting when it is cancelled.
  queue->async([&] { gate.wait(); });  // hold the queue
  bool ran = false;
  auto item = std::make_shared<WorkItem>([&] { ran = true; });
  queue->async(item);
  item->cancel();
  gate.signal();
  // wait() returns true for a cancelled item even though its block never runs, so callers waiting
  // on it are not left hanging.
  EXPECT_TRUE(item->wait(5s));
  EXPECT_FALSE(ran);
}

TEST(DispatchQueue, SyncResultAndQueueSpecificValues) {
  static SpecificKey<std::string> key;
  auto queue = DispatchQueue::makeSerial("test.specific");
  // The value is visible through currentSpecific only in code running on this queue; the test
  // thread and another queue see nullptr.
  queue->setSpecific(key, std::make_shared<std::string>("attached"));
  auto seen = queue->syncResult([] {
    auto value = DispatchQueue::currentSpecific(key);
    return value ? *value : std::string("none");
  });
  EXPECT_EQ(seen, "attached");
  EXPECT_EQ(DispatchQueue::currentSpecific(key), nullptr);
  auto other = DispatchQueue::makeSerial("test.other");
  EXPECT_EQ(other->syncResult([] { return DispatchQueue::currentSpecific(key) == nullptr; }), true);
  // Visible from blocks run on a pool thread too.
  std::shared_ptr<std::string> fromAsync;
  std::atomic<bool> done{false};
  // An async block runs on a pool thread, yet still sees the queue's value.
  queue->async([&] {
    fromAsync = DispatchQueue::currentSpecific(key);
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  ASSERT_TRUE(fromAsync);
  EXPECT_EQ(*fromAsync, "attached");
}

TEST(DispatchQueue, NestedSyncAcrossQueuesDoesNotDeadlock) {
  auto a = DispatchQueue::makeSerial("a");
  auto b = DispatchQueue::makeSerial("b");
  // A sync from inside another queue's sync block runs b's block and hands 7 back through both
  // calls.
  int value = a->syncResult([&] { return b->syncResult([] { return 7; }); });
  EXPECT_EQ(value, 7);
  // Many blocked pool threads must not starve later work.
  auto release = std::make_shared<DispatchSemaphore>(0);
  auto global = DispatchQueue::makeConcurrent("blocking");
  // Sixteen blocks park on one semaphore; each holds the shared_ptr, so the semaphore outlives the
  // test body while they still wait.
  for (int i = 0; i < 16; ++i) global->async([release] { release->wait(); });
  std::atomic<bool> ran{false};
  // A block on a fresh serial queue must still get a thread while the sixteen are blocked.
  DispatchQueue::makeSerial("free")->async([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  for (int i = 0; i < 16; ++i) release->signal();
}

TEST(DispatchGroup, NotifyAfterAllAndWaitTimeout) {
  DispatchGroup group;
  auto queue = DispatchQueue::makeConcurrent("group");
  std::atomic<int> done{0};
  DispatchSemaphore gate(0);
  for (int i = 0; i < 5; ++i) group.async(queue, [&] {
    gate.wait();
    done++;
  });
  // Every block is stuck on the gate, so a 10 ms wait on the group times out.
  EXPECT_FALSE(group.wait(10ms));
  std::atomic<int> seenAtNotify{-1};
  auto serial = DispatchQueue::makeSerial("notify");
  // Registered before any block finishes, the notify block must run only after all five have left
  // the group, so it records 5.
  group.notify(serial, [&] { seenAtNotify = done.load(); });
  for (int i = 0; i < 5; ++i) gate.signal();
  EXPECT_TRUE(group.wait(5s));
  EXPECT_TRUE(eventually([&] { return seenAtNotify.load() == 5; }));
}

TEST(DispatchSemaphore, WaitTimesOutWithoutSignal) {
  // Starting at 1, the first wait takes the only count and the second times out; signal adds one
  // back.
  DispatchSemaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait(1ms));
  EXPECT_FALSE(semaphore.wait(1ms));
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(1ms));
}

TEST(VirtualTime, AsyncAfterWaitsForTheClock) {
  ScopedVirtualTime time;
  auto queue = DispatchQueue::makeSerial("later");
  std::atomic<int> fired{0};
  // Under virtual time, this block becomes due only once the test's clock has moved 3 s.
  queue->asyncAfter(seconds(3.0), [&] { fired++; });
  auto cancelled = std::make_shared<WorkItem>([&] { fired += 100; });
  // If this cancelled item ever ran, fired would jump by 100, which the checks below would catch.
  queue->asyncAfter(seconds(1.0), cancelled);
  cancelled->cancel();
  // At 2.9 s the 3 s block is not due yet, and the cancelled 1 s item is skipped.
  time->advance(seconds(2.9));
  // Flushing the serial queue ensures any block that became due has run before fired is read.
  queue->sync([] {});
  EXPECT_EQ(fired.load(), 0);
  // Now 3.1 s in total, so the 3 s block fires exactly once.
  time->advance(seconds(0.2));
  queue->sync([] {});
  EXPECT_EQ(fired.load(), 1);
}

TEST(MainQueue, RunUntilRunsMainBlocksAndStopEndsRun) {
  std::vector<int> order;
  auto main = DispatchQueue::main();
  for (int i = 0; i < 3; ++i) main->async([&, i] { order.push_back(i); });
  // runUntil runs main-queue blocks on this thread until the predicate holds, returning true;
  // after 20 ms with a predicate that never holds, it returns false.
  EXPECT_TRUE(MainQueue::runUntil([&] { return order.size() == 3; }, 5s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 20ms));

  // stop() while run() is not running has no effect: the next run() still runs
  // its blocks until a stop() made while it runs.
  std::thread([] { MainQueue::stop(); }).join();
  MainQueue::stop();
  bool ranInRun = false;
  // This block stops run() from inside it, so run() returns once the block has run.
  main->async([&] {
    ranInRun = true;
    MainQueue::stop();
  });
  MainQueue::run();
  EXPECT_TRUE(ranInRun);
  // sync onto the main queue from the main thread runs inline.
  int inline_ = 0;
  // No one is draining the main queue here, so the block can only complete because sync from the
  // main thread runs it in place.
  main->sync([&] { inline_ = 1; });
  EXPECT_EQ(inline_, 1);
}

TEST(Timer, OneShotRepeatingAndInvalidate) {
  ScopedVirtualTime time;
  int once = 0, repeated = 0;
  auto single = Timer::scheduled(seconds(1), false, [&](Timer&) { once++; });
  auto repeating = Timer::scheduled(seconds(1), true, [&](Timer& t) {
    if (++repeated == 3) t.invalidate();
  });
  // Each step moves virtual time by one period and drains the main queue, where timer blocks run:
  // the one-shot fires at 1 s only, and the repeating timer invalidates itself on its third
  // firing.
  for (int i = 0; i < 5; ++i) {
    time->advance(seconds(1));
    MainQueue::drain();
  }
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(single->isValid());
  EXPECT_EQ(repeated, 3);
  EXPECT_FALSE(repeating->isValid());
  // Both timers are finished, so nothing is left scheduled on the virtual clock.
  EXPECT_EQ(time->pendingCount(), 0u);
}

TEST(Timer, RepeatingTimerFiresOnceAfterAStallThenKeepsItsSchedule) {
  ScopedVirtualTime time;
  int fired = 0;
  auto timer = Timer::scheduled(seconds(1), true, [&](Timer&) { fired++; });
  // The main thread is busy for 5.5 periods: nothing is drained meanwhile.
  time->advance(seconds(5.5));
  // Repeated zero advances and drains yield one firing for the whole stall, not five.
  for (int i = 0; i < 10; ++i) {
    time->advance(Duration::zero());
    MainQueue::drain();
  }
  EXPECT_EQ(fired, 1);
  // At 5.9 s nothing fires: the schedule stays on whole periods from the start, so the next
  // deadline is 6 s.
  time->advance(seconds(0.4));  // the next deadline is at 6 s, not 2 s
  MainQueue::drain();
  EXPECT_EQ(fired, 1);
  time->advance(seconds(0.1));
  MainQueue::drain();
  EXPECT_EQ(fired, 2);
  timer->invalidate();
}

TEST(DispatchGroup, UnbalancedLeaveIsFatal) {
  // The threadsafe style re-runs the test binary for the child, so the child does not start from a
  // fork of this process's pool threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One enter and two leaves: the second leave must abort with this message.
  EXPECT_DEATH(
      {
        DispatchGroup group;
        group.enter();
        group.leave();
        group.leave();
      },
      "unbalanced call to DispatchGroup::leave");
}

// More global jobs than the global queue's width, each blocked until an operation
// of an operation queue (which runs on the global queue) has run: every one ends.
TEST(GlobalQueue, BlockedJobsLendTheirSlotsSoMoreThanTheWidthAllFinish) {
  // With 8 hardware threads this gives 16, and jobs becomes 33, more blocked jobs than that width.
  const int width = static_cast<int>(std::max(4u, 2 * std::max(1u, std::thread::hardware_concurrency())));
  const int jobs = 2 * width + 1;
  std::atomic<int> finished{0};
  std::vector<OperationQueuePtr> queues;
  for (int i = 0; i < jobs; ++i) {
    auto operations = OperationQueue::make("blocked." + std::to_string(i));
    operations->setMaxConcurrentOperationCount(1);
    queues.push_back(operations);
    // Each job blocks until an operation on its own one-at-a-time operation queue has run, which
    // needs the global queue itself; even jobs wait on a semaphore the operation signals, odd jobs
    // on waitUntilAllOperationsAreFinished.
    DispatchQueue::global()->async([&finished, operations, i] {
      if (i % 2 == 0) {
        auto done = std::make_shared<DispatchSemaphore>(0);
        operations->addOperation([done] { done->signal(); });
        done->wait();
      } else {
        operations->addOperation([] {});
        operations->waitUntilAllOperationsAreFinished();
      }
      finished++;
    });
  }
  EXPECT_TRUE(eventually([&] { return finished.load() == jobs; }, 20s)) << finished.load() << " of " << jobs;
}

TEST(GlobalQueue, BarrierWaitsForAJobBlockedInAWait) {
  auto queue = DispatchQueue::makeConcurrent("test.lend.barrier");
  DispatchSemaphore gate(0);
  std::atomic<bool> blocked{false}, blockedDone{false}, barrierSawBlockedDone{false}, barrierRan{false};
  std::atomic<int> others{0};
  queue->async([&] {
    blocked = true;
    gate.wait();
    blockedDone = true;
  });
  // Only once the first block is really inside its wait are the plain blocks queued.
  ASSERT_TRUE(eventually([&] { return blocked.load(); }));
  // The lent slot lets plain blocks run, but a barrier still waits for the blocked job.
  for (int i = 0; i < 8; ++i) queue->async([&] { others++; });
  EXPECT_TRUE(eventually([&] { return others.load() == 8; }));
  queue->asyncBarrier([&] {
    barrierSawBlockedDone = blockedDone.load();
    barrierRan = true;
  });
  // After 20 ms the barrier must still be waiting on the blocked block.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(barrierRan.load());
  gate.signal();
  ASSERT_TRUE(eventually([&] { return barrierRan.load(); }));
  // The barrier ran only after the blocked block finished.
  EXPECT_TRUE(barrierSawBlockedDone.load());
}

TEST(Runtime, FailedThreadCreationNeitherThrowsNorShrinksThePool) {
  // The failure counter keeps counting across tests, so the check below compares against this
  // starting value.
  const std::size_t failedBefore = Runtime::statistics().failedThreadCreations;
  // The next five thread creations fail.
  Runtime::failThreadCreationForTesting(5);
  // More jobs blocked at once than the pool can have idle threads left from earlier tests.
  const int kJobs = static_cast<int>(Runtime::statistics().threads) + 24;
  DispatchSemaphore gate(0);
  std::atomic<int> started{0}, done{0};
  std::vector<QueuePtr> queues;
  for (int i = 0; i < kJobs; ++i) {
    // A serial queue per job lets every job run at once; the vector keeps the queues alive until
    // the test ends.
    auto queue = DispatchQueue::makeSerial("test.spawn." + std::to_string(i));
    queues.push_back(queue);
    EXPECT_NO_THROW(queue->async([&] {
      started++;
      gate.wait();
      done++;
    }));
  }
  // Every job gets a thread of its own in the end, although some creations failed.
  EXPECT_TRUE(eventually([&] { return started.load() == kJobs; }, 10s)) << started.load();
  for (int i = 0; i < kJobs; ++i) gate.signal();
  EXPECT_TRUE(eventually([&] { return done.load() == kJobs; }, 10s));
  // Exactly the five injected failures were counted.
  EXPECT_EQ(Runtime::statistics().failedThreadCreations, failedBefore + 5);
  // Once every job is done, no task remains and idle threads never outnumber threads.
  EXPECT_TRUE(eventually([] { return Runtime::statistics().tasks == 0; }));
  EXPECT_LE(Runtime::statistics().idle, Runtime::statistics().threads);
  // Turns injection off so later tests create threads normally.
  Runtime::failThreadCreationForTesting(0);
}

namespace {

// Queued, detached, delayed and main-queue work, then shutdown; exits 0 when each
// kind of work was treated as it should be.
void shutdownScenario() {
  // Runs in the child process; the exit code carries the verdict.
  std::atomic<int> ran{0};
  std::atomic<bool> detachedEnded{false}, delayedRan{false}, mainSyncRan{false}, mainAsyncRan{false};
  auto serial = DispatchQueue::makeSerial("test.shutdown");
  for (int i = 0; i < 200; ++i) {
    // Each serial block owns a 4 KiB buffer that goes away with the block; 200 serial plus 200
    // global blocks should make ran reach 400.
    serial->async([&ran, payload = std::make_shared<std::vector<char>>(4096)] { ran++; });
    DispatchQueue::global()->async([&ran] {
      std::this_thread::sleep_for(1ms);
      ran++;
    });
  }
  // Shutdown is expected to wait for this detached work to finish.
  Runtime::detach([&] {
    std::this_thread::sleep_for(50ms);
    detachedEnded = true;
  });
  // This delayed block is expected to be dropped by shutdown and never run.
  DispatchQueue::global()->asyncAfter(seconds(0.5), [&] { delayedRan = true; });
  // A global block syncs onto the main queue, which no one runs here; shutdown is expected to let
  // it complete, while the plain main async block stays unrun.
  DispatchQueue::global()->async([&] { DispatchQueue::main()->sync([&] { mainSyncRan = true; }); });
  DispatchQueue::main()->async([&] { mainAsyncRan = true; });
  bool clean = Runtime::shutdown(seconds(20));
  // After shutdown, nothing starts; a synchronous block runs on the caller.
  bool lateRan = false, lateSyncRan = false;
  // Async work queued after shutdown must never start, while sync work runs on the calling thread.
  serial->async([&] { lateRan = true; });
  DispatchQueue::global()->sync([&] { lateSyncRan = true; });
  // Gives a late async block time to run if it were going to.
  std::this_thread::sleep_for(20ms);
  bool ok = clean && ran.load() == 400 && detachedEnded && !delayedRan && mainSyncRan && !mainAsyncRan &&
            Runtime::statistics().threads == 0 && !lateRan && lateSyncRan;
  // Prints each part of the verdict to stderr, so a failure shows which expectation broke.
  std::fprintf(stderr, "clean=%d ran=%d detached=%d delayed=%d mainSync=%d mainAsync=%d threads=%zu\n", clean,
               ran.load(), detachedEnded.load(), delayedRan.load(), mainSyncRan.load(), mainAsyncRan.load(),
               Runtime::statistics().threads);
  std::exit(ok ? 0 : 1);
}

}  // namespace

// Shutdown ends the process's runtime; it runs in a child process of its own.
TEST(Runtime, ShutdownFinishesQueuedWorkDropsDelayedWorkAndEndsEveryThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Shutdown ends the runtime for the whole process, so it runs in a child whose exit code must be
  // 0.
  EXPECT_EXIT(shutdownScenario(), ::testing::ExitedWithCode(0), "");
}
