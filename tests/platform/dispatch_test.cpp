#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tw::platform;
using namespace std::chrono_literals;

namespace {

// Waits (real time) for a condition set by another thread.
bool eventually(const std::function<bool()>& done, Duration timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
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
    queue->async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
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
    queue->async([&] {
      running++;
      std::this_thread::sleep_for(1ms);
      before++;
      running--;
    });
  }
  queue->asyncBarrier([&] {
    if (running.load() != 0) barrierAlone = false;
    beforeAtBarrier = before.load();
    afterAtBarrier = after.load();
  });
  for (int i = 0; i < 20; ++i) queue->async([&] { after++; });
  queue->syncBarrier([] {});
  EXPECT_TRUE(barrierAlone);
  EXPECT_EQ(beforeAtBarrier, 20);
  EXPECT_EQ(afterAtBarrier, 0);
  EXPECT_EQ(after.load(), 20);
}

TEST(DispatchQueue, CancelledWorkItemNeverRunsButWaitReturns) {
  auto queue = DispatchQueue::makeSerial("test.cancel");
  DispatchSemaphore gate(0);
  queue->async([&] { gate.wait(); });  // hold the queue
  bool ran = false;
  auto item = std::make_shared<WorkItem>([&] { ran = true; });
  queue->async(item);
  item->cancel();
  gate.signal();
  EXPECT_TRUE(item->wait(5s));
  EXPECT_FALSE(ran);
}

TEST(DispatchQueue, SyncResultAndQueueSpecificValues) {
  static SpecificKey<std::string> key;
  auto queue = DispatchQueue::makeSerial("test.specific");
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
  int value = a->syncResult([&] { return b->syncResult([] { return 7; }); });
  EXPECT_EQ(value, 7);
  // Many blocked pool threads must not starve later work.
  auto release = std::make_shared<DispatchSemaphore>(0);
  auto global = DispatchQueue::makeConcurrent("blocking");
  for (int i = 0; i < 16; ++i) global->async([release] { release->wait(); });
  std::atomic<bool> ran{false};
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
  EXPECT_FALSE(group.wait(10ms));
  std::atomic<int> seenAtNotify{-1};
  auto serial = DispatchQueue::makeSerial("notify");
  group.notify(serial, [&] { seenAtNotify = done.load(); });
  for (int i = 0; i < 5; ++i) gate.signal();
  EXPECT_TRUE(group.wait(5s));
  EXPECT_TRUE(eventually([&] { return seenAtNotify.load() == 5; }));
}

TEST(DispatchSemaphore, WaitTimesOutWithoutSignal) {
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
  queue->asyncAfter(seconds(3.0), [&] { fired++; });
  auto cancelled = std::make_shared<WorkItem>([&] { fired += 100; });
  queue->asyncAfter(seconds(1.0), cancelled);
  cancelled->cancel();
  time->advance(seconds(2.9));
  queue->sync([] {});
  EXPECT_EQ(fired.load(), 0);
  time->advance(seconds(0.2));
  queue->sync([] {});
  EXPECT_EQ(fired.load(), 1);
}

TEST(MainQueue, RunUntilRunsMainBlocksAndStopEndsRun) {
  std::vector<int> order;
  auto main = DispatchQueue::main();
  for (int i = 0; i < 3; ++i) main->async([&, i] { order.push_back(i); });
  EXPECT_TRUE(MainQueue::runUntil([&] { return order.size() == 3; }, 5s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 20ms));

  // stop() from another thread, even before run() starts, ends the next run.
  std::thread([] { MainQueue::stop(); }).join();
  MainQueue::run();
  bool ranInRun = false;
  main->async([&] {
    ranInRun = true;
    MainQueue::stop();
  });
  MainQueue::run();
  EXPECT_TRUE(ranInRun);
  // sync onto the main queue from the main thread runs inline.
  int inline_ = 0;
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
  for (int i = 0; i < 5; ++i) {
    time->advance(seconds(1));
    MainQueue::drain();
  }
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(single->isValid());
  EXPECT_EQ(repeated, 3);
  EXPECT_FALSE(repeating->isValid());
  EXPECT_EQ(time->pendingCount(), 0u);
}
