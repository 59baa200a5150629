#include "platform/metadata_query.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/locations.h"
#include "tests/support/temp_dir.h"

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
