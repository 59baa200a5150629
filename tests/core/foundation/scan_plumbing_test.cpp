#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <unordered_map>

#include "core/foundation/dictionary_extensions.h"
#include "core/foundation/du_async_operation.h"
#include "core/foundation/file_finder_context.h"
#include "core/foundation/progress.h"
#include "core/foundation/value_observable.h"
#include "tests/support/pool_of_one.h"

using namespace tw;
using namespace tw::platform;
using namespace std::chrono_literals;

namespace {

// Lets the throttle's pending main-queue delivery run: advance virtual time past
// the window, then run the main queue until `done`.
bool deliver(ScopedVirtualTime& time, const std::function<bool()>& done) {
  time->advance(std::chrono::milliseconds(30));
  return MainQueue::runUntil(done, 5s);
}

}  // namespace

TEST(ValueObservable, BurstDeliversOnlyTheFirstValueAfterTheWindow) {
  ScopedVirtualTime time;
  std::vector<int> seen;
  auto observable = ValueObservable<int>::make([&](int v) {
    EXPECT_TRUE(MainQueue::isMainThread());
    seen.push_back(v);
  });
  for (int i = 1; i <= 100; ++i) observable->update(i);
  time->advance(std::chrono::milliseconds(29));
  MainQueue::drain();
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(deliver(time, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<int>{1});
  // After the delivery has run, a new value schedules a new delivery.
  observable->update(200);
  ASSERT_TRUE(deliver(time, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), 200);
}

// Scanning code reports its current item and checks for a stop from pool threads. With
// every pool thread taken (a pool of one, held by the scanning job itself), neither may
// wait for other work to run: the second update and the stop check must not block on
// the writes the first ones queued.
TEST(ValueObservable, UpdatesAndStopChecksNeverWaitForAFreePoolThread) {
  ScopedVirtualTime time;
  std::vector<int> seen;
  auto observable = ValueObservable<int>::make([&](int v) { seen.push_back(v); });
  auto context = FileFinderContext::make([](URL) {});
  DispatchGroup done;
  bool interruptedSeen = false;
  bool finished = false;
  {
    test::PoolOfOne pool;
    done.async(DispatchQueue::global(), [&] {
      observable->update(1);
      observable->update(2);  // dropped: the first is pending
      context->setInterrupted(true);
      interruptedSeen = context->interrupted();
    });
    finished = done.wait(5s);
  }
  ASSERT_TRUE(finished) << "a pool thread waited for work that needed a free pool thread";
  done.wait();
  EXPECT_TRUE(interruptedSeen);
  ASSERT_TRUE(deliver(time, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<int>{1});
  observable->update(3);  // the delivery cleared the pending mark
  ASSERT_TRUE(deliver(time, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), 3);
}

TEST(Progress, WeightedPartsGiveTheOverallFraction) {
  ScopedVirtualTime time;
  std::vector<double> seen;
  Progress progress({1, 1, 1, 12}, [&](double v) { seen.push_back(v); });
  EXPECT_EQ(progress.total, 15);
  EXPECT_EQ(progress.currentIndex, -1);

  // Before any part is finished the first part's weight is used.
  progress.partTotal = 4;
  progress.partProgress = 2;
  progress.reportPartProgress();
  ASSERT_TRUE(deliver(time, [&] { return seen.size() == 1; }));
  EXPECT_DOUBLE_EQ(seen[0], 0.5 / 15);

  for (int i = 0; i < 3; ++i) {
    progress.finishPart();
    if (i < 2) {  // deliveries pending in the same window are dropped
      EXPECT_EQ(progress.partTotal, 0);
    }
  }
  ASSERT_TRUE(deliver(time, [&] { return seen.size() == 2; }));
  EXPECT_DOUBLE_EQ(seen[1], 1.0 / 15);  // the first finishPart's value won the window
  EXPECT_EQ(progress.current, 3);

  progress.partTotal = 100;
  progress.partProgress = 50;
  progress.reportPartProgress();
  ASSERT_TRUE(deliver(time, [&] { return seen.size() == 3; }));
  EXPECT_DOUBLE_EQ(seen[2], 0.6);

  progress.finishPart();
  ASSERT_TRUE(deliver(time, [&] { return seen.size() == 4; }));
  EXPECT_DOUBLE_EQ(seen[3], 1.0);
}

TEST(ProgressDeathTest, FinishingMorePartsThanDeclaredIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Progress progress({1, 1, 1, 12}, [](double) {});
        for (int i = 0; i < 5; ++i) progress.finishPart();
      },
      "Fatal error");
}

TEST(FileFinderContext, InterruptCancelsQueuedWorkThenCallsOnInterrupted) {
  auto context = FileFinderContext::make([](URL) {});
  auto queue = DispatchQueue::makeSerial("scan");
  DispatchSemaphore gate(0);
  queue->async([&] { gate.wait(); });  // the scan has not started yet
  std::atomic<bool> ran{false};
  int interruptedCalls = 0;
  context->onInterrupted = [&] { interruptedCalls++; };
  startScan(context, queue, [&] { ran = true; });
  ASSERT_EQ(context->workItems.size(), 1u);
  auto item = context->workItems.front();
  context->interrupt();
  EXPECT_TRUE(context->workItems.empty());
  EXPECT_EQ(interruptedCalls, 1);
  gate.signal();
  item->wait();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(context->interrupted());
}

TEST(FileFinderContext, CurrentContextIsFoundOnlyOnTheScanQueue) {
  EXPECT_EQ(FileFinderContext::currentContext(), nullptr);
  EXPECT_FALSE(FileFinderContext::currentIsInterrupted());
  auto context = FileFinderContext::make([](URL) {});
  auto queue = DispatchQueue::makeSerial("scan");
  std::shared_ptr<FileFinderContext> seenBefore, seenAfter;
  bool interruptedSeen = false;
  DispatchSemaphore started(0), proceed(0), finished(0);
  startScan(context, queue, [&] {
    seenBefore = FileFinderContext::currentContext();
    started.signal();
    proceed.wait();
    seenAfter = FileFinderContext::currentContext();
    interruptedSeen = FileFinderContext::currentIsInterrupted();
    finished.signal();
  });
  started.wait();
  context->interrupt();  // a running item keeps running and sees the flag
  proceed.signal();
  finished.wait();
  EXPECT_EQ(seenBefore, context);
  EXPECT_EQ(seenAfter, context);
  EXPECT_TRUE(interruptedSeen);
  auto other = DispatchQueue::makeSerial("other");
  EXPECT_TRUE(other->syncResult([] { return FileFinderContext::currentContext() == nullptr; }));
}

namespace {

class CountingOperation : public DUAsyncOperation {
 public:
  void execute() override {
    executed++;
    finish();
  }
  std::atomic<int> executed{0};
};

}  // namespace

TEST(DUAsyncOperation, StatesAndCancellation) {
  EXPECT_EQ(DUAsyncOperation::rawValue(DUAsyncOperation::State::executing), "isExecuting");
  EXPECT_EQ(DUAsyncOperation::stateFromRawValue("isFinished"), DUAsyncOperation::State::finished);
  EXPECT_FALSE(DUAsyncOperation::stateFromRawValue("isCancelled").has_value());

  auto cancelled = std::make_shared<CountingOperation>();
  cancelled->cancel();
  cancelled->start();
  EXPECT_TRUE(cancelled->isFinished());
  EXPECT_EQ(cancelled->executed.load(), 0);

  auto queue = OperationQueue::make("du");
  std::vector<std::shared_ptr<CountingOperation>> ops;
  for (int i = 0; i < 8; ++i) {
    ops.push_back(std::make_shared<CountingOperation>());
    queue->addOperation(ops.back());
  }
  auto skipped = std::make_shared<CountingOperation>();
  skipped->cancel();
  queue->addOperation(skipped);
  queue->waitUntilAllOperationsAreFinished();
  for (auto& op : ops) {
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(op->executed.load(), 1);
  }
  EXPECT_EQ(skipped->executed.load(), 0);
  EXPECT_TRUE(skipped->isFinished());
}

TEST(DictionaryExtensions, UpdateValueAndMapKeys) {
  std::unordered_map<std::string, std::vector<int>> map;
  int defaults = 0;
  auto makeDefault = [&] {
    defaults++;
    return std::vector<int>{};
  };
  updateValue(map, "a", makeDefault, [](std::vector<int>& v) { v.push_back(1); });
  updateValue(map, "a", makeDefault, [](std::vector<int>& v) { v.push_back(2); });
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(map["a"], (std::vector<int>{1, 2}));

  std::map<std::string, int> ordered{{"a", 1}, {"b", 2}};
  auto merged = mapKeys(ordered, [](const std::string&) { return std::string("k"); });
  EXPECT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged["k"], 2);  // the pair visited later wins
  EXPECT_THROW(mapKeys(ordered, [](const std::string&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
}
