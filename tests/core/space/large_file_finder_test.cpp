#include "core/space/large_file_finder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/locations.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/temp_dir.h"

using namespace tw;
using tw::test::TempDir;

namespace {

// Records the reports in order: "current:<path>" and "completed".
class RecordingDelegate final : public LargeFileFinderDelegate {
 public:
  void largeFileFinderCurrent(const URL& url) override {
    std::lock_guard lock(_mutex);
    events.push_back("current:" + url.path());
  }
  void largeFileFinderCompleted(const std::vector<File>& found) override {
    std::lock_guard lock(_mutex);
    events.push_back("completed");
    files = found;
    ++completions;
    _cv.notify_all();
  }
  bool waitForCompletion() {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, std::chrono::seconds(30), [&] { return completions > 0; });
  }

  std::vector<std::string> events;
  std::vector<File> files;
  int completions = 0;

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
};

class LargeFileFinderTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Locations::setHome(home.path()); }
  void TearDown() override { platform::Locations::reset(); }

  // Hidden items are left out as the desktop's index leaves them out, unless asked for.
  std::vector<std::pair<std::string, std::int64_t>> run(std::int64_t minSize, std::vector<URL> excluded = {},
                                                        bool includesHidden = false) {
    auto finder = LargeFileFinder::make();
    finder->delegate = delegate;
    finder->exclubeFilesUrls = std::move(excluded);
    finder->includesHiddenItems = includesHidden;
    finder->start(minSize);
    EXPECT_TRUE(delegate->waitForCompletion());
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& f : delegate->files) out.emplace_back(f.url().path().substr(home.path().size() + 1), f.size());
    return out;
  }

  TempDir home;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace

TEST_F(LargeFileFinderTest, ListsItemsOfAtLeastTheMinimumLargestFirst) {
  home.writeFile("Movies/trip.mov", 9000);
  home.writeFile("Work/report.pdf", 3000);
  home.writeFile("Workshop/plan.key.zip", 4000);
  home.writeFile("Apps/Tool.app/Contents/MacOS/tool", 6000);
  home.writeFile("Apps/Tool.app/Contents/Resources/big.dat", 6000);  // inside the package: not its own item
  home.writeFile("notes.txt", 999);
  home.writeFile("empty", 0);

  auto found = run(1000);
  std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"Apps/Tool.app", 12000}, {"Movies/trip.mov", 9000}, {"Workshop/plan.key.zip", 4000},
      {"Work/report.pdf", 3000}};
  EXPECT_EQ(found, expected);
  // The last current report before the completion names the smallest item.
  ASSERT_GE(delegate->events.size(), 2u);
  EXPECT_EQ(delegate->events.back(), "completed");
  EXPECT_EQ(delegate->events[delegate->events.size() - 2], "current:" + home.path() + "/Work/report.pdf");
}

TEST_F(LargeFileFinderTest, MinimumZeroListsEverySizedItem) {
  home.writeFile("a", 5);
  home.writeFile("dir/empty", 0);
  auto found = run(0);
  std::vector<std::pair<std::string, std::int64_t>> expected = {{"a", 5}, {"dir/empty", 0}};
  EXPECT_EQ(found, expected);
}

TEST_F(LargeFileFinderTest, ExclusionsAreEqualityOrPathPrefix) {
  home.writeFile("Work/a.mov", 5000);
  home.writeFile("Workshop/b.mov", 5000);
  home.writeFile("Other/c.mov", 4000);
  home.writeFile("Other/d.mov", 3000);
  // A folder excludes what is in it and, as a plain prefix, what merely starts like it.
  auto found = run(1, {URL::fileURL(home / "Work"), URL::fileURL(home / "Other/d.mov")});
  std::vector<std::pair<std::string, std::int64_t>> expected = {{"Other/c.mov", 4000}};
  EXPECT_EQ(found, expected);
}

TEST_F(LargeFileFinderTest, EmptyResultCompletesWithoutCurrentReport) {
  home.writeFile("tiny", 3);
  auto found = run(1000000);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(delegate->events, std::vector<std::string>{"completed"});
}

TEST_F(LargeFileFinderTest, SurvivesUnreadableFoldersAndOddNames) {
  if (!test::asOrdinaryUser()) return;  // root reads every folder
  home.writeFile("line\nbreak.bin", 2000);
  home.writeFile("bad\xff.bin", 2000);
  home.writeFile("locked/hidden.bin", 2000);
  ::chmod((home / "locked").c_str(), 0);
  auto found = run(1000);
  std::vector<std::pair<std::string, std::int64_t>> expected = {{"bad\xff.bin", 2000}, {"line\nbreak.bin", 2000}};
  EXPECT_EQ(found, expected);
}

TEST_F(LargeFileFinderTest, StopBeforeTheGatheringEndsReportsNothing) {
  for (int i = 0; i < 200; ++i) home.writeFile("f/" + std::to_string(i), 2000);
  auto finder = LargeFileFinder::make();
  finder->delegate = delegate;
  finder->start(1);
  finder->stop();  // queued right behind the start, ahead of any notification
  // A later scan on the same finder still completes normally.
  finder->start(1);
  ASSERT_TRUE(delegate->waitForCompletion());
  EXPECT_EQ(delegate->completions, 1);
  EXPECT_EQ(delegate->files.size(), 200u);
}

TEST_F(LargeFileFinderTest, FinderDroppedMidScanOrWithoutDelegateIsHarmless) {
  for (int i = 0; i < 50; ++i) home.writeFile("f/" + std::to_string(i), 2000);
  {
    auto dropped = LargeFileFinder::make();
    dropped->delegate = std::make_shared<RecordingDelegate>();  // expires at once
    dropped->start(1);
  }  // the finder goes while its scan runs: its queued work does nothing
  auto noDelegate = LargeFileFinder::make();
  noDelegate->start(1);
  EXPECT_EQ(run(1).size(), 50u);
}

// A film with three names, one in a hidden folder: listed once, under a name the
// user knows and has not excluded, marked as sharing its data; hidden folders such
// as caches and the trash are not listed at all.
TEST_F(LargeFileFinderTest, HardLinkedFileIsListedOnceUnderAVisibleNameThatIsNotExcluded) {
  const std::string film = home.writeFile("Movies/trip.mov", 9000);
  home.makeDir(".snapshots");
  home.makeDir("Backup");
  ASSERT_EQ(::link(film.c_str(), (home / ".snapshots/trip.mov").c_str()), 0);
  ASSERT_EQ(::link(film.c_str(), (home / "Backup/trip.mov").c_str()), 0);
  home.writeFile(".cache/thumbnails.db", 8000);
  home.writeFile(".local/share/Trash/files/old.iso", 7000);
  home.writeFile("Downloads/setup.dmg", 5000);

  struct Case {
    std::vector<std::string> excluded;
    std::vector<std::string> expected;  // in order
  };
  const std::vector<Case> cases = {
      {{}, {"Backup/trip.mov", "Downloads/setup.dmg"}},
      {{"Backup"}, {"Movies/trip.mov", "Downloads/setup.dmg"}},
      {{".snapshots", "Backup/trip.mov"}, {"Movies/trip.mov", "Downloads/setup.dmg"}},
      {{"Movies", "Backup"}, {"Downloads/setup.dmg"}},
  };
  for (const auto& c : cases) {
    delegate = std::make_shared<RecordingDelegate>();
    std::vector<URL> excluded;
    for (const auto& e : c.excluded) excluded.push_back(URL::fileURL(home / e));
    std::vector<std::string> listed;
    for (const auto& [path, size] : run(1000, excluded)) listed.push_back(path);
    EXPECT_EQ(listed, c.expected) << testing::PrintToString(c.excluded);
    for (const auto& file : delegate->files) {
      EXPECT_EQ(file.linkCount(), file.size() == 9000 ? 3u : 1u) << file.url().path();
    }
  }
}

// A Linux home keeps its data in dot-folders: searched there, a hard-linked file is
// still one item under its visible name.
TEST_F(LargeFileFinderTest, HiddenFoldersAreSearchedWhenAsked) {
  const std::string film = home.writeFile("Movies/trip.mov", 9000);
  home.makeDir(".snapshots");
  ASSERT_EQ(::link(film.c_str(), (home / ".snapshots/trip.mov").c_str()), 0);
  home.writeFile(".rustup/toolchains/stable/lib/libLLVM.so", 8000);
  home.writeFile(".local/share/Trash/files/old.iso", 7000);
  home.writeFile(".hidden-file", 6000);
  std::vector<std::string> listed;
  for (const auto& [path, size] : run(1000, {}, true)) listed.push_back(path);
  EXPECT_EQ(listed, (std::vector<std::string>{"Movies/trip.mov", ".rustup/toolchains/stable/lib/libLLVM.so",
                                              ".local/share/Trash/files/old.iso", ".hidden-file"}));
}
