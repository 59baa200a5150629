#include "platform/metadata_query.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/locations.h"
#include "platform/parallel_walk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

using namespace tw::platform;
using tw::test::TempDir;

namespace {

// A query posting on its own serial queue, with counted notifications.
struct QueryHarness {
  MetadataQueryPtr query = MetadataQuery::make();
  OperationQueuePtr queue = OperationQueue::make("query-test");
  std::mutex mutex;
  std::condition_variable finishedCv;
  int finished = 0;
  std::atomic<int> updates{0};

  QueryHarness() {
    queue->setMaxConcurrentOperationCount(1);
    query->setOperationQueue(queue);
    query->setDidUpdateHandler([this] { ++updates; });
    query->setDidFinishGatheringHandler([this] {
      std::lock_guard lock(mutex);
      ++finished;
      finishedCv.notify_all();
    });
  }

  bool waitForFinish(int count = 1) {
    std::unique_lock lock(mutex);
    return finishedCv.wait_for(lock, std::chrono::seconds(30), [&] { return finished >= count; });
  }

  std::vector<std::string> paths(const std::string& root) const {
    std::vector<std::string> out;
    for (const auto& item : query->results()) out.push_back(item->stringValue(kMDItemPath)->substr(root.size() + 1));
    return out;
  }
};

MetadataItemPtr itemNamed(const MetadataQuery& query, std::string_view name) {
  for (const auto& item : query.results()) {
    if (item->stringValue(kMDItemFSName) == std::string(name)) return item;
  }
  return nullptr;
}

}  // namespace

TEST(MetadataQuery, SizeQueryGathersFilesAndPackagesLargestFirst) {
  TempDir tmp;
  tmp.writeFile("big.bin", 5000);
  tmp.writeFile("mid.txt", 3000);
  tmp.writeFile("eq.txt", 3000);
  tmp.writeFile("small", 10);
  tmp.writeFile("sub/deep.mov", 4000);
  ASSERT_EQ(::link((tmp / "sub/deep.mov").c_str(), (tmp / "a-link.mov").c_str()), 0);
  ASSERT_EQ(::symlink("big.bin", (tmp / "to-big").c_str()), 0);
  tmp.writeFile("Editor.app/Contents/MacOS/editor", 2000);
  tmp.writeFile("Editor.app/Contents/Info.plist", 1500);
  tmp.writeFile("odd\nname\xff", 1200);

  QueryHarness h;
  ASSERT_TRUE(h.query->setPredicate("kMDItemFSSize >= 1000"));
  h.query->setSearchScopes({tmp.path()});
  h.query->setSortDescriptors({{kMDItemFSSize, false}});
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(h.waitForFinish());
  EXPECT_FALSE(h.query->isGathering());

  // A hard-linked file comes once, under its first name in byte order; a package is
  // one item of its total size; equal sizes fall back to path order; links are not items.
  std::vector<std::string> expected = {"big.bin", "a-link.mov", "Editor.app", "eq.txt", "mid.txt", "odd\nname\xff"};
  EXPECT_EQ(h.paths(tmp.path()), expected);

  auto app = itemNamed(*h.query, "Editor.app");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->int64Value(kMDItemFSSize), 3500);
  EXPECT_EQ(app->int64Value(kMDItemFSNodeCount), 4);
  EXPECT_GT(*app->int64Value(kMDItemPhysicalSize), 3500);
  EXPECT_EQ(app->stringValue(kMDItemContentType), "com.apple.application-bundle");
  auto tree = app->stringArrayValue(kMDItemContentTypeTree);
  ASSERT_TRUE(tree);
  EXPECT_NE(std::find(tree->begin(), tree->end(), "public.directory"), tree->end());

  auto big = itemNamed(*h.query, "big.bin");
  EXPECT_EQ(big->int64Value(kMDItemFSSize), 5000);
  EXPECT_FALSE(big->int64Value(kMDItemFSNodeCount));
  EXPECT_FALSE(big->stringValue("kMDItemDisplayName"));

  // Started again, the query gathers afresh instead of adding to the old results.
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(h.waitForFinish(2));
  EXPECT_EQ(h.paths(tmp.path()), expected);
}

TEST(MetadataQuery, TypeQueriesMatchByContentType) {
  TempDir tmp;
  tmp.writeFile("Downloads/Setup.dmg", 700);
  tmp.writeFile("Downloads/folder.dmg/inside.dmg", 5);  // a folder named like an image is a folder
  tmp.writeFile("Apps/Viewer.app/Contents/Info.plist", 50);
  tmp.makeDir("Apps/Empty.app");
  tmp.writeFile("Libs/Kit.framework/Kit", 80);
  tmp.writeFile("Docs/Notes/readme.txt", 1);

  struct Case {
    const char* predicate;
    std::vector<std::string> expected;  // in path order
  };
  Case cases[] = {
      {"kMDItemContentType == 'com.apple.disk-image-udif'",
       {"Downloads/Setup.dmg", "Downloads/folder.dmg/inside.dmg"}},
      {"kMDItemContentType == 'com.apple.application-bundle'", {"Apps/Empty.app", "Apps/Viewer.app"}},
      {"(kMDItemContentTypeTree == 'public.directory' && kMDItemContentTypeTree != 'public.folder') && "
       "kMDItemFSSize >= 1",
       {"Apps/Viewer.app", "Libs/Kit.framework"}},
  };
  for (const auto& c : cases) {
    QueryHarness h;
    ASSERT_TRUE(h.query->setPredicate(c.predicate)) << c.predicate;
    h.query->setSearchScopes({tmp.path()});
    h.query->setSortDescriptors({{kMDItemPath, true}});
    ASSERT_TRUE(h.query->start());
    ASSERT_TRUE(h.waitForFinish());
    EXPECT_EQ(h.paths(tmp.path()), c.expected) << c.predicate;
  }

  // A package found by type still reports its size when asked.
  QueryHarness h;
  h.query->setPredicate("kMDItemContentType == 'com.apple.application-bundle'");
  h.query->setSearchScopes({tmp.path()});
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(h.waitForFinish());
  EXPECT_EQ(itemNamed(*h.query, "Viewer.app")->int64Value(kMDItemFSSize), 50);
}

TEST(MetadataQuery, StartFailsWithoutAValidPredicate) {
  QueryHarness h;
  EXPECT_FALSE(h.query->start());  // no predicate yet
  EXPECT_FALSE(h.query->setPredicate("kMDItemFSSize >= 1 || kMDItemFSSize < 1"));
  EXPECT_FALSE(h.query->start());
  EXPECT_FALSE(h.query->isGathering());
  EXPECT_TRUE(h.query->results().empty());
}

TEST(MetadataQuery, DefaultScopeIsTheHomeFolder) {
  TempDir tmp;
  tmp.writeFile("home/mine.bin", 100);
  tmp.writeFile("other/theirs.bin", 100);
  Locations::setHome(tmp / "home");
  QueryHarness h;
  h.query->setPredicate("kMDItemFSSize >= 1");
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(h.waitForFinish());
  Locations::reset();
  EXPECT_EQ(h.paths(tmp.path()), std::vector<std::string>{"home/mine.bin"});
}

TEST(MetadataQuery, OverlappingScopesGiveEachItemOnce) {
  TempDir tmp;
  tmp.writeFile("sub/a.bin", 100);
  tmp.writeFile("b.bin", 100);
  QueryHarness h;
  h.query->setPredicate("kMDItemFSSize >= 1");
  h.query->setSearchScopes({tmp / "sub", tmp.path() + "/", tmp.path(), tmp / "missing"});
  h.query->setSortDescriptors({{kMDItemPath, true}});
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(h.waitForFinish());
  EXPECT_EQ(h.paths(tmp.path()), (std::vector<std::string>{"b.bin", "sub/a.bin"}));
}

TEST(MetadataQuery, StopBeforeDeliveryDropsTheFinishAndKeepsResults) {
  TempDir tmp;
  tmp.writeFile("a.bin", 10);
  // The query's queue runs on a dispatch queue held busy, so the finish notification
  // is posted but cannot be delivered before stop().
  auto underlying = DispatchQueue::makeSerial("held");
  DispatchSemaphore release(0), holding(0);
  underlying->async([&] {
    holding.signal();
    release.wait();
  });
  holding.wait();

  QueryHarness h;
  h.queue->setUnderlyingQueue(underlying);
  h.query->setPredicate("kMDItemFSSize >= 1");
  h.query->setSearchScopes({tmp.path()});
  ASSERT_TRUE(h.query->start());
  while (h.query->isGathering()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  h.query->stop();
  EXPECT_TRUE(h.query->isStopped());
  release.signal();
  h.queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(h.finished, 0);
  EXPECT_EQ(h.query->resultCount(), 1u);
}

TEST(MetadataQuery, BatchingTimerDoesNotOutliveTheGathering) {
  ScopedVirtualTime time;
  TempDir tmp;
  tmp.writeFile("a.bin", 10);
  QueryHarness h;
  h.query->setPredicate("kMDItemFSSize >= 1");
  h.query->setSearchScopes({tmp.path()});
  h.query->setNotificationBatchingInterval(seconds(0.1));
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(h.waitForFinish());
  EXPECT_EQ(time->pendingCount(), 0u);
  time->advance(seconds(1));
  h.queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(h.updates.load(), 0);  // everything came with the finish; no late update
}

namespace {

// Holds every package measurement in a folder named `blocker` until released, and
// counts the entries measured there after the release. The state is shared with the
// hook, so a measurement still waking from the gate after the gate is gone touches live
// memory.
class MeasurementGate {
 public:
  explicit MeasurementGate(std::string blocker) : _state(std::make_shared<State>()) {
    _state->blocker = std::move(blocker);
    tw::platform::testing::setMeasureTreeEntryHook([state = _state](std::string_view folder) {
      if (folder.find(state->blocker) == std::string_view::npos) return;
      std::unique_lock lock(state->mutex);
      if (state->released) {
        ++state->afterRelease;
        return;
      }
      state->held = true;
      state->cv.notify_all();
      // Released by the test, or after a while so a failing test cannot hang.
      state->cv.wait_for(lock, std::chrono::seconds(20), [&] { return state->released; });
    });
  }
  ~MeasurementGate() {
    release();
    tw::platform::testing::setMeasureTreeEntryHook(nullptr);
  }
  bool waitUntilHeld() {
    std::unique_lock lock(_state->mutex);
    return _state->cv.wait_for(lock, std::chrono::seconds(30), [this] { return _state->held; });
  }
  bool released() {
    std::lock_guard lock(_state->mutex);
    return _state->released;
  }
  void release() {
    std::lock_guard lock(_state->mutex);
    _state->released = true;
    _state->cv.notify_all();
  }
  int entriesAfterRelease() {
    std::lock_guard lock(_state->mutex);
    return _state->afterRelease;
  }

 private:
  struct State {
    std::string blocker;
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    bool released = false;
    int afterRelease = 0;
  };
  std::shared_ptr<State> _state;
};

void writePackage(const TempDir& tmp, const std::string& name, int files) {
  for (int i = 0; i < files; ++i) tmp.writeFile(name + "/Contents/Data/f" + std::to_string(i), 10);
}

}  // namespace

// A package (a folder with several links on most file systems) is reported in the
// batches as soon as it is measured, and stays in the results when the query stops
// while another package is being measured; stop() does not wait for that one.
TEST(MetadataQuery, StopInTheMiddleOfAPackageReturnsAtOnceAndKeepsWhatWasFound) {
  TempDir tmp;
  writePackage(tmp, "Ready.app", 3);
  writePackage(tmp, "Blocker.app", 200);
  MeasurementGate gate("Blocker.app");
  QueryHarness h;
  h.query->setPredicate("kMDItemFSSize >= 1");
  h.query->setSearchScopes({tmp.path()});
  h.query->setNotificationBatchingInterval(seconds(0.01));
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(gate.waitUntilHeld());
  EXPECT_TRUE(tw::test::waitUntil([&] { return itemNamed(*h.query, "Ready.app") != nullptr; }));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    h.query->stop();
    stopped = true;
  });
  EXPECT_TRUE(tw::test::waitUntil([&] { return stopped.load() || gate.released(); }));
  EXPECT_FALSE(gate.released()) << "stop() waited for the measurement";
  gate.release();
  stopper.join();
  EXPECT_TRUE(tw::test::waitUntil([] { return Runtime::statistics().tasks == 0; }));
  EXPECT_LE(gate.entriesAfterRelease(), 1);  // the measurement ended at its next entry
  EXPECT_TRUE(itemNamed(*h.query, "Ready.app"));
  EXPECT_FALSE(itemNamed(*h.query, "Blocker.app"));  // incomplete: not reported
  EXPECT_EQ(h.finished, 0);
}

TEST(MetadataQuery, DroppingAQueryMidWalkNeitherWaitsNorReportsLater) {
  TempDir tmp;
  writePackage(tmp, "Blocker.app", 200);
  MeasurementGate gate("Blocker.app");
  auto h = std::make_unique<QueryHarness>();
  h->query->setPredicate("kMDItemFSSize >= 1");
  h->query->setSearchScopes({tmp.path()});
  ASSERT_TRUE(h->query->start());
  ASSERT_TRUE(gate.waitUntilHeld());

  std::atomic<bool> dropped{false};
  auto queue = h->queue;
  std::thread dropper([&] {
    h->query.reset();  // the last reference
    dropped = true;
  });
  EXPECT_TRUE(tw::test::waitUntil([&] { return dropped.load() || gate.released(); }));
  EXPECT_FALSE(gate.released()) << "dropping the query waited for the walk";
  gate.release();
  dropper.join();
  EXPECT_TRUE(tw::test::waitUntil([] { return Runtime::statistics().tasks == 0; }));
  EXPECT_LE(gate.entriesAfterRelease(), 1);
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(h->finished, 0);
}

// One item per file whatever its number of names: under the most recognisable name
// (outside hidden folders, then byte order), with the link count and the other names.
TEST(MetadataQuery, HardLinkedFileIsOneItemUnderItsMostRecognisableName) {
  TempDir tmp;
  const std::string film = tmp.writeFile("Movies/trip.mov", 5000);
  tmp.makeDir(".snapshots");
  tmp.makeDir("Work");
  ASSERT_EQ(::link(film.c_str(), (tmp / ".snapshots/trip.mov").c_str()), 0);
  ASSERT_EQ(::link(film.c_str(), (tmp / "Work/zz-trip.mov").c_str()), 0);

  struct Case {
    std::vector<std::string> scopes;
    std::string path;
    std::vector<std::string> others;
  };
  const std::vector<Case> cases = {
      // The hidden folder below the scope is not indexed at all.
      {{tmp.path()}, "Movies/trip.mov", {"Work/zz-trip.mov"}},
      // Named as a scope it is, but its name comes last.
      {{tmp / ".snapshots", tmp / "Work"}, "Work/zz-trip.mov", {".snapshots/trip.mov"}},
      {{tmp / ".snapshots"}, ".snapshots/trip.mov", {}},
  };
  for (const auto& c : cases) {
    QueryHarness h;
    h.query->setPredicate("kMDItemFSSize >= 1000");
    h.query->setSearchScopes(c.scopes);
    ASSERT_TRUE(h.query->start());
    ASSERT_TRUE(h.waitForFinish());
    ASSERT_EQ(h.query->resultCount(), 1u) << c.path;
    auto item = h.query->results().front();
    EXPECT_EQ(item->stringValue(kMDItemPath), tmp / c.path);
    EXPECT_EQ(item->int64Value(kMDItemFSLinkCount), 3);
    std::vector<std::string> others;
    auto otherPaths = item->stringArrayValue(kMDItemFSOtherPaths);
    ASSERT_TRUE(otherPaths);
    for (const auto& other : *otherPaths) others.push_back(other.substr(tmp.path().size() + 1));
    EXPECT_EQ(others, c.others) << c.path;
  }
}

TEST(MetadataQuery, HiddenItemsAndFoldersBelowTheScopesAreNotIndexed) {
  TempDir tmp;
  tmp.writeFile("visible.bin", 100);
  tmp.writeFile(".hidden.bin", 100);
  tmp.writeFile(".cache/big.bin", 100);
  tmp.writeFile(".local/share/Trash/files/old.bin", 100);
  tmp.writeFile("Docs/.DS_Store", 100);
  tmp.writeFile("Apps/.Hidden.app/Contents/Info.plist", 100);
  QueryHarness h;
  h.query->setPredicate("kMDItemFSSize >= 1");
  h.query->setSearchScopes({tmp.path()});
  h.query->setSortDescriptors({{kMDItemPath, true}});
  ASSERT_TRUE(h.query->start());
  ASSERT_TRUE(h.waitForFinish());
  EXPECT_EQ(h.paths(tmp.path()), std::vector<std::string>{"visible.bin"});
}
