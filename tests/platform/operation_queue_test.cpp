/*
 * Tests how an operation queue holds the width set by setMaxConcurrentOperationCount. It checks
 * that a width of one never overlaps closures, that waiting also covers operations added by
 * running ones, and that cancelling skips pending operations. It also checks that asynchronous
 * operations finishing on a detached thread free their place. The closures share atomic counters
 * by reference with the test, so each test waits on the queue before its locals end.
 */
#include "platform/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tw::platform;
using namespace std::chrono_literals;

TEST(OperationQueue, WidthOneSerialisesOperations) {
  auto queue = OperationQueue::make("serial");
  queue->setMaxConcurrentOperationCount(1);
  std::atomic<int> inside{0}, count{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 50; ++i) {
    queue->addOperation([&] {
      // fetch_add returns the earlier count, so any nonzero value means another operation was
      // already running.
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();
      count++;
      inside.fetch_sub(1);
    });
  }
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(count.load(), 50);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, WaitCoversOperationsAddedWhileWaiting) {
  auto queue = OperationQueue::make("fan-out");
  queue->setMaxConcurrentOperationCount(2);
  std::atomic<int> count{0};
  // Each operation adds children, as a folder walk adds its subfolders.
  std::function<void(int)> add = [&](int depth) {
    queue->addOperation([&, depth] {
      std::this_thread::sleep_for(1ms);
      count++;
      if (depth < 3) {
        add(depth + 1);
        add(depth + 1);
      }
    });
  };
  add(0);
  queue->waitUntilAllOperationsAreFinished();
  // Depths 0 to 3 are run and each depth below 3 adds two children, so 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(count.load(), 15);
}

TEST(OperationQueue, CancelAllSkipsPendingOperations) {
  auto queue = OperationQueue::make("cancel");
  queue->setMaxConcurrentOperationCount(1);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  queue->addOperation([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  for (int i = 0; i < 10; ++i) queue->addOperation([&] { ran++; });
  // Cancelling happens while the first operation still spins, so all ten later ones are still
  // pending; releasing afterwards lets the wait return.
  queue->cancelAllOperations();
  release = true;
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran.load(), 0);
}

namespace {

// Finishes from another thread, some time after it started.
class LateOperation final : public Operation {
 public:
  explicit LateOperation(std::atomic<int>& finished) : _finished(finished) {}
  bool isAsynchronous() const override { return true; }
  bool isFinished() const override { return _done.load(); }
  void start() override {
    // The detached thread captures self so the operation outlives the queue's reference, and it
    // sets _done before didFinish so isFinished already reads true.
    std::thread([this, self = shared_from_this()] {
      std::this_thread::sleep_for(2ms);
      _done = true;
      _finished++;
      didFinish();
    }).detach();
  }

 private:
  std::atomic<int>& _finished;
  std::atomic<bool> _done{false};
};

}  // namespace

// A busy queue runs operations back to back on the threads it has: its width still
// holds, operations added meanwhile run, and operations that finish later on other
// threads free their places too.
TEST(OperationQueue, BusyQueueKeepsItsWidthWithSynchronousAndLateOperations) {
  auto queue = OperationQueue::make("busy");
  queue->setMaxConcurrentOperationCount(3);
  std::atomic<int> inside{0}, most{0}, count{0}, late{0};
  std::function<void(int)> add = [&](int depth) {
    queue->addOperation([&, depth] {
      int now = inside.fetch_add(1) + 1;
      // On failure compare_exchange_weak reloads seen, and the loop stops once most is at least
      // now, so most only grows.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      count++;
      if (depth < 6) {
        add(depth + 1);
        add(depth + 1);
        if (depth % 2 == 0) queue->addOperation(std::make_shared<LateOperation>(late));
      }
      inside.fetch_sub(1);
    });
  };
  add(0);
  queue->waitUntilAllOperationsAreFinished();
  // Depths 0 to 6 give 2^7 - 1 = 127.
  EXPECT_EQ(count.load(), 127);
  EXPECT_EQ(late.load(), 21);  // one per operation at depths 0, 2 and 4: 1 + 4 + 16
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(queue->operationCount(), 0u);
}
