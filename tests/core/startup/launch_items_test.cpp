/*
 * Tests the startup-items code. They cover parsing launchctl print-disabled output, reading and
 * writing property lists, and listing launchd agents, daemons and application login-item helpers
 * from a fixture volume. They also cover switching items on and off through launchctl calls
 * recorded in a log, the shared login items list, and the asynchronous finder's callback order,
 * thread and analytics. ItemsStatusManager is a shared instance, so each test that reads states
 * refreshes its disabled map from the fixture first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "core/foundation/analytics.h"
#include "core/startup/items_status_manager.h"
#include "core/startup/launch_items_finder.h"
#include "core/startup/login_items_list.h"
#include "core/startup/plist_content.h"
#include "platform/dispatch.h"
#include "startup_fixture.h"

namespace tw {
namespace {

using platform::URL;
using Kind = LaunchItemType::Kind;

// Trimmed from real `launchctl print-disabled user/501` output of both generations.
constexpr const char* kOlderOutput =
    "disabled services = {\n"
    "\t\"com.apple.ScriptMenuApp\" => true\n"
    "\t\"com.example.sync.agent\" => false\n"
    "\t\"com.apple.Siri.agent\" => true\n"
    "}\n";
// The newer format uses the words disabled and enabled, and ends with a blank line.
constexpr const char* kNewerOutput =
    "disabled services = {\n"
    "\t\"com.apple.ScriptMenuApp\" => disabled\n"
    "\t\"com.example.sync.agent\" => enabled\n"
    "\t\"com.apple.Siri.agent\" => disabled\n"
    "}\n"
    "\n";

// In the map, true means disabled. So "=> true" and "=> disabled" both give true, and "=> false"
// and "=> enabled" both give false.
TEST(DisabledItems, BothGenerationsOfWords) {
  const std::map<std::string, bool> expected = {
      {"com.apple.ScriptMenuApp", true}, {"com.example.sync.agent", false}, {"com.apple.Siri.agent", true}};
  EXPECT_EQ(parseDisabledItems(kOlderOutput), expected);
  EXPECT_EQ(parseDisabledItems(kNewerOutput), expected);
  // A label that happens to hold a state word does not confuse the value.
  EXPECT_EQ(parseDisabledItems("\t\"org.enabled.true\" => false\n"), (std::map<std::string, bool>{{"org.enabled.true", false}}));
  // Lines with more than one colon, or without a state word, are dropped.
  EXPECT_TRUE(parseDisabledItems("\t\"a:b\" => true\n\"c\" => maybe\ngarbage\n").empty());
  // Empty input gives an empty map rather than a failure.
  EXPECT_TRUE(parseDisabledItems("").empty());
}

TEST(PlistContent, DictionariesOnly) {
  test::TempDir dir;
  // Empty content comes back for an empty path, a missing file, text that is not a property list,
  // an array at the root, and a folder. Only a dictionary at the root gives content.
  EXPECT_FALSE(readPlistContent(""));
  EXPECT_FALSE(readPlistContent(dir / "missing.plist"));
  EXPECT_FALSE(readPlistContent(dir.writeFile("garbage.plist", "not a property list")));
  EXPECT_FALSE(readPlistContent(dir.writeFile("array.plist",
                                              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>")));
  EXPECT_FALSE(readPlistContent(dir.makeDir("folder.plist")));
  auto content = readPlistContent(dir.writeFile(
      "agent.plist",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key><string>com.x</string>"
      "<key>RunAtLoad</key><true/><key>StartInterval</key><integer>300</integer>"
      "<key>ProgramArguments</key><array><string>/bin/x</string><string>-q</string></array>"
      "<key>Env</key><dict><key>A</key><real>1.5</real></dict></dict></plist>"));
  ASSERT_TRUE(content);
  EXPECT_EQ(*(*content)["Label"].string(), "com.x");
  // std::get throws if the stored alternative is wrong, so these lines also check that <true/> is
  // read as a bool, <integer> as std::int64_t and <real> as a double.
  EXPECT_EQ(std::get<bool>((*content)["RunAtLoad"].value), true);
  EXPECT_EQ(std::get<std::int64_t>((*content)["StartInterval"].value), 300);
  ASSERT_TRUE((*content)["ProgramArguments"].array());
  EXPECT_EQ((*content)["ProgramArguments"].array()->size(), 2u);
  // at() on the nested dictionary fails if Env was not read as a dictionary.
  EXPECT_EQ(std::get<double>(content->at("Env").dictionary()->at("A").value), 1.5);
}

// Dates are written in whole seconds held in 32 bits: ordinary ones come back as they
// were, ones beyond that range at the nearest end, and one that is not a number as zero.
TEST(PlistContent, DatesWrittenBackWithinTheirRange) {
  test::TempDir dir;
  // 2147483647 is the largest 32-bit value and is kept as it is. 1e12 and infinity are past it and
  // read back as 2147483647. -1e12 reads back as -2147483648, and NaN reads back as 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double written, readBack;
  } cases[] = {
      {0, 0},
      {-86400, -86400},
      {789012345, 789012345},
      {2147483647, 2147483647},
      {1e12, 2147483647},
      {-1e12, -2147483648.0},
      {inf, 2147483647},
      {nan, 0},
  };
  for (const auto& c : cases) {
    // Every case writes to the same path, so each write has to replace the file the case before it
    // left.
    const std::string path = dir / "dated.plist";
    ASSERT_TRUE(writePlistContent(path, PlistDictionary{{"When", PlistObject{PlistDate{c.written}}}}));
    auto content = readPlistContent(path);
    ASSERT_TRUE(content) << c.written;
    EXPECT_NEAR(std::get<PlistDate>(content->at("When").value).secondsSinceReferenceDate, c.readBack, 1e-6)
        << c.written;
  }
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Machine items: two agents (one without ".plist"), a daemon, our own agent.
    volume.agent("Library/LaunchAgents/com.example.sync.agent.plist", "com.example.sync.agent");
    volume.agent("Library/LaunchAgents/README", "com.example.readme");
    volume.agent("Library/LaunchAgents/com.norvane.Tidewell.Updater.plist", "com.norvane.Tidewell.Updater");
    volume.agent("Library/LaunchAgents/.hidden.plist", "com.example.hidden");
    volume.agent("Library/LaunchDaemons/com.example.backup.plist", "com.example.backup");
    volume.agent("Users/ann/Library/LaunchAgents/com.example.user.plist", "com.example.user");
    // An agent without a Label is still listed, with an empty label.
    volume.agent("Users/ann/Library/LaunchAgents/no-label.plist", nullptr);
    // Applications with login-item helpers: one helper shipped by two applications,
    // and our own helper.
    volume.bundle("Applications/Notes.app", "com.example.notes", "Notes");
    volume.bundle("Applications/Notes.app/Contents/Library/LoginItems/Launcher.app", "com.example.launcher", "Launcher");
    volume.bundle("Applications/Notes Pro.app", "com.example.notespro", "Notes Pro");
    // The same helper identifier ships inside two applications, and the expected list holds it
    // once. Mail.app ships no helper.
    volume.bundle("Applications/Notes Pro.app/Contents/Library/LoginItems/Launcher.app", "com.example.launcher", "Launcher");
    volume.bundle("Applications/Tidewell.app", "com.norvane.Tidewell", "Tidewell");
    volume.bundle("Applications/Tidewell.app/Contents/Library/LoginItems/Helper.app", "com.norvane.Tidewell.LoginHelper",
                  "Helper");
    volume.bundle("Applications/Mail.app", "com.example.mail", "Mail");
  }

  // Turns each item into "kind label", so a whole listing compares as one vector.
  std::vector<std::string> names(const std::vector<LaunchItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(std::string(launchItemKindName(item.itemType.kind)) + " " + item.label());
    return out;
  }

  test::StartupVolume volume;
  // The delegate is empty, so launchdItems and appLoginItems are called directly here and return
  // their lists.
  LaunchdManagedItemsFinder finder{std::weak_ptr<LaunchItemsFinderDelegate>()};
};

TEST_F(Startup, LaunchdItemsOfTheThreeFolders) {
  EXPECT_EQ(names(finder.launchdItems()),
            (std::vector<std::string>{"globalAgent com.example.hidden", "globalAgent com.example.sync.agent",
                                      "globalDaemon com.example.backup", "userAgent com.example.user",
                                      "userAgent "}));
}

TEST_F(Startup, HelpersListedOnceAndNeverOurOwn) {
  auto items = finder.appLoginItems();
  ASSERT_EQ(names(items), (std::vector<std::string>{"appLoginItem com.example.launcher"}));
  ASSERT_TRUE(items[0].itemType.itemInfo);
  EXPECT_TRUE(items[0].itemType.itemInfo->loginItemBundle);
  EXPECT_EQ(items[0].bundleId(), "com.example.launcher");
}

TEST_F(Startup, StatesFollowLaunchdsDisabledMap) {
  volume.setDisabledMap(std::string("disabled services = {\n") +
                        "\t\"com.example.sync.agent\" => enabled\n"
                        "\t\"com.example.backup\" => disabled\n"
                        "\t\"com.example.launcher\" => enabled\n}\n");
  auto& manager = ItemsStatusManager::shared();
  manager.refreshDisabledItems();
  std::map<std::string, bool> states;
  // Items that are missing from the map come out as off. Here that means hidden, user and the
  // unlabelled agent. Only entries marked enabled come out on.
  for (const auto& item : finder.launchdItems()) states[item.label()] = item.isAutoStartEnabled();
  for (const auto& item : finder.appLoginItems()) states[item.label()] = item.isAutoStartEnabled();
  EXPECT_EQ(states, (std::map<std::string, bool>{{"com.example.sync.agent", true},
                                                 {"com.example.backup", false},
                                                 {"com.example.hidden", false},
                                                 {"com.example.user", false},
                                                 {"", false},
                                                 {"com.example.launcher", true}}));
}

TEST_F(Startup, EnablingAnUnlistedAgentRunsEnableDisablingDoesNothing) {
  ItemsStatusManager::shared().refreshDisabledItems();
  LaunchItem agent(URL::fileURL(volume.vol("Users/ann/Library/LaunchAgents/com.example.user.plist")),
                   LaunchItemType::of(Kind::userAgent));
  volume.clearLog();
  // The return value tells whether anything changed. Disabling an agent that is already off gives
  // false and runs no launchctl command.
  EXPECT_FALSE(agent.setAutoStartEnabled(false));
  EXPECT_EQ(volume.launchctlLog(), "");
  EXPECT_TRUE(agent.setAutoStartEnabled(true));
  // Enabling runs the enable command and then print-disabled, so the manager's map is read again
  // at once.
  EXPECT_EQ(volume.launchctlLog(), "enable user/501/com.example.user\nprint-disabled user/501\n");
  EXPECT_TRUE(agent.isAutoStartEnabled());
  EXPECT_FALSE(agent.setAutoStartEnabled(true));  // already on: nothing asked
  EXPECT_TRUE(agent.setAutoStartEnabled(false));
  EXPECT_FALSE(agent.isAutoStartEnabled());

  LaunchItem unlabelled(URL::fileURL(volume.vol("Users/ann/Library/LaunchAgents/no-label.plist")),
                        LaunchItemType::of(Kind::userAgent));
  // Without a label there is nothing to address, so enabling fails.
  EXPECT_FALSE(unlabelled.setAutoStartEnabled(true));
}

TEST_F(Startup, HelperStateChangesUseItsBundleIdentifier) {
  ItemsStatusManager::shared().refreshDisabledItems();
  auto items = finder.appLoginItems();
  ASSERT_EQ(items.size(), 1u);
  volume.clearLog();
  EXPECT_TRUE(items[0].setAutoStartEnabled(true));
  // The helper is addressed by its bundle identifier, the same one that appLoginItems listed.
  EXPECT_EQ(volume.launchctlLog(), "enable user/501/com.example.launcher\nprint-disabled user/501\n");
  EXPECT_FALSE(items[0].setAutoStartEnabled(true));
}

TEST_F(Startup, ProgramsThatFailLeaveAnEmptyMap) {
  volume.setDisabledMap(kNewerOutput);
  ItemsStatusManager::shared().refreshDisabledItems();
  EXPECT_FALSE(ItemsStatusManager::shared().disabledItems().empty());
  // Points launchctl at a program that does not exist. The refresh then leaves the map empty, not
  // holding the previous result.
  platform::SystemPrograms::setOverride("launchctl", volume.dir / "bin/missing");
  // Captures what the failed run prints, so it does not reach the test output.
  testing::internal::CaptureStdout();
  ItemsStatusManager::shared().refreshDisabledItems();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ItemsStatusManager::shared().disabledItems().empty());
}

TEST_F(Startup, LaunchItemEqualityUsesTheBundleIdentifierOnly) {
  LaunchItem a(URL::fileURL(volume.vol("Library/LaunchAgents/com.example.sync.agent.plist")), LaunchItemType::of(Kind::globalAgent));
  LaunchItem b(URL::fileURL(volume.vol("Library/LaunchDaemons/com.example.backup.plist")), LaunchItemType::of(Kind::globalDaemon));
  // Neither plist file has a bundle identifier. They compare equal and hash equal, so a set or map
  // would keep only one of them.
  EXPECT_EQ(a, b);  // neither is a bundle
  EXPECT_EQ(std::hash<LaunchItem>{}(a), std::hash<LaunchItem>{}(b));
  LaunchItem notes(URL::fileURL(volume.vol("Applications/Notes.app")), LaunchItemType::of(Kind::globalAgent));
  EXPECT_EQ(notes.bundleId(), "com.example.notes");
  EXPECT_FALSE(notes == a);
}

TEST_F(Startup, LoginItemsListAddAndRemove) {
  const URL mail = URL::fileURL(volume.vol("Applications/Mail.app"));
  // Removing an entry that is not in the list still gives true.
  EXPECT_TRUE(removeSpecialLoginItem(mail));  // not listed: true, nothing changes
  EXPECT_TRUE(SharedLoginItemsList::create()->snapshot().empty());
  EXPECT_TRUE(addSpecialLoginItem(URL::fileURL(volume.vol("Applications/Notes.app"))));
  EXPECT_TRUE(addSpecialLoginItem(mail));
  auto entries = SharedLoginItemsList::create()->snapshot();
  // Paths are kept as the volume knows them, the newest first.
  ASSERT_EQ(entries.size(), 2u);
  // Paths are kept relative to the fixture volume's root, and resolvedURL maps them back to the
  // full fixture path.
  EXPECT_EQ(entries[0].path, "/Applications/Mail.app");
  EXPECT_EQ(entries[1].path, "/Applications/Notes.app");
  EXPECT_EQ(entries[0].resolvedURL()->path(), mail.path());
  EXPECT_TRUE(removeSpecialLoginItem(mail));
  entries = SharedLoginItemsList::create()->snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "/Applications/Notes.app");
  // An entry whose application is gone does not resolve.
  EXPECT_FALSE(SharedLoginItem{"/Applications/Gone.app"}.resolvedURL());
}

// Records which callbacks came in and in what order, and whether the special-items callback ran on
// the main thread. done is set by the items callback, which arrives last.
struct RecordingDelegate : LaunchItemsFinderDelegate {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<LaunchItem> items;
  std::vector<LaunchItem> special;
  std::atomic<bool> done{false};
  bool specialOnMain = true;
  void didFindLaunchItems(const std::vector<LaunchItem>& found) override {
    std::lock_guard lock(mutex);
    calls.push_back("items");
    items = found;
    done = true;
  }
  void didFindSpecialLoginItems(const std::vector<LaunchItem>& found) override {
    std::lock_guard lock(mutex);
    calls.push_back("special");
    special = found;
    specialOnMain = platform::MainQueue::isMainThread();
  }
};

// Both overloads feed one list, so events with properties are counted too.
struct CountingAnalytics : IAnalytics {
  std::mutex mutex;
  std::vector<int> events;
  void report(int event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  void report(int event, const std::map<std::string, std::string>&) override { report(event); }
};

TEST_F(Startup, FindItemsReportsEverythingInOrder) {
  // The map holds no header line, so a bare entry line is enough for the parser.
  volume.setDisabledMap("\t\"com.example.sync.agent\" => enabled\n");
  ItemsStatusManager::shared().refreshDisabledItems();
  addSpecialLoginItem(URL::fileURL(volume.vol("Applications/Mail.app")));
  // Gone.app does not exist. Only Mail shows up in the special results, so the entry that cannot
  // be resolved is left out there.
  addSpecialLoginItem(URL::fileURL(volume.vol("Applications/Gone.app")));
  auto sink = std::make_shared<CountingAnalytics>();
  setAnalytics(sink);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto search = makeLaunchItemsFinder(delegate);
  search->findItems();
  // Runs the main queue until the items callback has set done, for up to 30 s.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delegate->done.load(); }, platform::seconds(30)));
  setAnalytics(nullptr);

  // Special items arrive first and off the main thread. The full list arrives last.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"special", "items"}));
  EXPECT_FALSE(delegate->specialOnMain);
  EXPECT_EQ(names(delegate->items),
            (std::vector<std::string>{"globalAgent com.example.hidden", "globalAgent com.example.sync.agent",
                                      "globalDaemon com.example.backup", "userAgent com.example.user", "userAgent ",
                                      "appLoginItem com.example.launcher", "appLoginItem com.example.mail"}));
  ASSERT_EQ(delegate->special.size(), 1u);
  EXPECT_FALSE(delegate->special[0].itemType.itemInfo->loginItemBundle);
  EXPECT_TRUE(delegate->special[0].isAutoStartEnabled());
  // Exactly two events are sent, in this order.
  EXPECT_EQ(sink->events, (std::vector<int>{AnalyticsEvent::startupSearchBegan, AnalyticsEvent::loginItemsRead}));

  // Switching the list entry off changes the list once the change has run.
  LaunchItem mail = delegate->special[0];
  // The item's state changes at once, but the edit to the list is queued. Disabling a second time
  // gives false.
  EXPECT_TRUE(mail.setAutoStartEnabled(false));
  EXPECT_FALSE(mail.isAutoStartEnabled());
  EXPECT_FALSE(mail.setAutoStartEnabled(false));
  // The snapshot shows the removal only after the queued change has run.
  LaunchItem::waitForPendingChanges();
  auto entries = SharedLoginItemsList::create()->snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "/Applications/Gone.app");
  EXPECT_TRUE(mail.setAutoStartEnabled(true));
  LaunchItem::waitForPendingChanges();
  // Switched back on, Mail is added again at the front, since the newest entry comes first.
  EXPECT_EQ(SharedLoginItemsList::create()->snapshot().front().path, "/Applications/Mail.app");
}

TEST_F(Startup, NoResultsOnceTheDelegateIsGone) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto search = makeLaunchItemsFinder(delegate);
  std::weak_ptr<RecordingDelegate> watch = delegate;
  search->findItems();
  // The test drops its only strong reference right after findItems.
  delegate.reset();
  // Runs the main queue for 0.5 s so that any result still pending is delivered or dropped.
  platform::MainQueue::runUntil([] { return false; }, platform::seconds(0.5));
  // The delegate has expired, so no strong reference to it was left.
  EXPECT_TRUE(watch.expired());
}

TEST_F(Startup, StatusManagerIsSafeFromManyThreads) {
  volume.setDisabledMap(kOlderOutput);
  auto& manager = ItemsStatusManager::shared();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Thread 0 refreshes at i = 0, 5, 10 and 15, four times in all. The other calls run
        // alongside from all four threads.
        if (t == 0 && i % 5 == 0) manager.refreshDisabledItems();
        manager.disabledState("com.apple.Siri.agent");
        manager.appendSpecialAPPStatus(URL::fileURL("/Applications/X.app"));
        manager.specialAPPStatusDict();
        manager.loginItemsSnapshot();
        if (i % 7 == 0) manager.emptyLoginItemsSnapshot();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every refresh reads kOlderOutput, where com.apple.Siri.agent is marked true, so the final
  // state is disabled.
  EXPECT_EQ(manager.disabledState("com.apple.Siri.agent"), true);
}

}  // namespace
}  // namespace tw
