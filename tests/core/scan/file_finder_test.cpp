#include "core/scan/file_finder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "core/foundation/file_finder_context.h"
#include "core/rules/rule_manager.h"
#include "core/scan/walk_io.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/temp_dir.h"

using namespace tw;

namespace {

struct Report {
  std::string path;
  std::string id;  // "" when absent
  std::string kind;
  std::string rule;
};

// A rule forest over a temporary home folder, with a walker that counts its
// listings and existence checks.
class Walk {
 public:
  Walk(const test::TempDir& home, const std::string& document)
      : roots{home.path(), home.path(), home.path() + "/Library", std::nullopt},
        manager(document, roots),
        rule(manager, true),
        finder(
            rule,
            [this](const platform::URL& url) {
              listings[url.path()]++;
              return listDirectoryNames(url);
            },
            [this](const std::string& path) {
              existenceChecks[path]++;
              return entryExists(path);
            }) {}

  std::vector<Report> search(std::string_view identifier, const FileFinder::WantedIDs* wanted = nullptr) {
    auto ids = rule.matcherIDs(identifier);
    std::vector<Report> reports;
    finder.search([&](MatcherID id) { return ids.count(id) > 0; },
                  [&](const OptionalID& id, const FileInfoPtr& file, const AppFileKind& kind, const RuleID& ruleID) {
                    reports.push_back({file->url.path(), id ? id->origin() : "", kind.name(), ruleID.description()});
                  },
                  wanted);
    return reports;
  }

  PatternRoots roots;
  RuleManager manager;
  AppFileRule rule;
  std::map<std::string, int> listings;
  std::map<std::string, int> existenceChecks;
  FileFinder finder;
};

std::set<std::string> paths(const std::vector<Report>& reports, const std::string& prefix) {
  std::set<std::string> out;
  for (auto& r : reports) out.insert(r.path.substr(prefix.size()));
  return out;
}

const char* kDocument = R"(
"*":
  caches:
    cache:
      - Home/Library/Caches/**
  support:
    support:
      - Home/Library/Application Support/**
    container:
      - Home/Library/Containers/**
  logs:
    log:
      - "Home/Library/Logs/^(?<id>[a-z]+\\.[a-z]+\\.[a-z]+)-\\d+\\.log$"
"com.example.editor":
  support:
    preference:
      - Home/Library/Preferences/com.example.editor.plist
  library:
    library:
      - Home/Library/Shared Editor
"@":
  caches:
    cache:
      - Home/Library/Caches/com.apple.*
)";

}  // namespace

TEST(FileFinder, AttributesMatchesWithCapturedIdentifiersAndKinds) {
  test::TempDir home;
  home.writeFile("Library/Caches/com.example.editor/cache.db", 10);
  home.writeFile("Library/Caches/org.other.tool/x", 3);
  home.writeFile("Library/Application Support/com.example.editor/state", 5);
  home.writeFile("Library/Containers/com.example.editor/Data/x", 1);
  home.writeFile("Library/Preferences/com.example.editor.plist", 7);
  home.writeFile("Library/Logs/com.example.editor-12.log", 2);
  home.writeFile("Library/Logs/unrelated.log", 2);
  Walk walk(home, kDocument);

  auto reports = walk.search("com.example.editor");
  std::map<std::string, Report> byPath;
  for (auto& r : reports) byPath[r.path.substr(home.path().size())] = r;

  ASSERT_TRUE(byPath.count("/Library/Caches/com.example.editor"));
  EXPECT_EQ(byPath["/Library/Caches/com.example.editor"].id, "com.example.editor");
  EXPECT_EQ(byPath["/Library/Caches/com.example.editor"].kind, "cache");
  EXPECT_EQ(byPath["/Library/Caches/org.other.tool"].id, "org.other.tool");  // the caller decides ownership
  EXPECT_EQ(byPath["/Library/Application Support/com.example.editor"].kind, "support");
  EXPECT_EQ(byPath["/Library/Containers/com.example.editor"].kind, "container");
  // A literal file matcher reports under its rule's identifier.
  EXPECT_EQ(byPath["/Library/Preferences/com.example.editor.plist"].id, "com.example.editor");
  EXPECT_EQ(byPath["/Library/Preferences/com.example.editor.plist"].kind, "preference");
  // A named group captures the owner; a name the expression rejects stays unreported.
  EXPECT_EQ(byPath["/Library/Logs/com.example.editor-12.log"].id, "com.example.editor");
  EXPECT_FALSE(byPath.count("/Library/Logs/unrelated.log"));
  // A literal that does not exist is not reported and costs one existence check.
  EXPECT_FALSE(byPath.count("/Library/Shared Editor"));
  EXPECT_EQ(walk.existenceChecks[home.path() + "/Library/Shared Editor"], 1);
}

TEST(FileFinder, LaterWalksReplayMemosWithoutListingAgain) {
  test::TempDir home;
  home.writeFile("Library/Caches/com.example.editor/a", 1);
  home.writeFile("Library/Caches/org.other.tool/a", 1);
  home.writeFile("Library/Application Support/org.other.tool/a", 1);
  Walk walk(home, kDocument);

  auto first = walk.search("com.example.editor");
  auto listingsAfterFirst = walk.listings;
  auto second = walk.search("org.other.tool");
  auto third = walk.search("com.example.editor");

  EXPECT_EQ(walk.listings, listingsAfterFirst) << "a directory was listed twice in one scan";
  for (auto& [path, count] : walk.listings) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(paths(second, home.path()), paths(first, home.path()));
  EXPECT_EQ(paths(third, home.path()), paths(first, home.path()));

  // clearCache starts a new scan: listings happen again.
  walk.finder.clearCache();
  walk.search("com.example.editor");
  EXPECT_EQ(walk.listings[home.path() + "/Library/Caches"], 2);
}

// A walk that wants a few identifiers gets exactly the reports of a full walk that
// carry one of them (in any letter case) or none, first walk or memo replay alike.
TEST(FileFinder, AWalkForSomeIdentifiersReportsTheirsAndTheUnnamed) {
  test::TempDir home;
  for (const char* id : {"com.example.editor", "COM.EXAMPLE.EDITOR.helper", "org.other.tool", "net.third.app"}) {
    home.writeFile(std::string("Library/Caches/") + id + "/x", 1);
  }
  home.writeFile("Library/Preferences/com.example.editor.plist", 1);
  const FileFinder::WantedIDs wanted{CaseInsensitiveString("com.example.editor"),
                                     CaseInsensitiveString("com.example.editor.helper")};
  auto keep = [&](std::vector<Report> reports) {
    std::erase_if(reports, [&](const Report& r) { return !r.id.empty() && !wanted.count(CaseInsensitiveString(r.id)); });
    std::set<std::string> out;
    for (const auto& r : reports) out.insert(r.path + " " + r.id);
    return out;
  };
  auto asSet = [](const std::vector<Report>& reports) {
    std::set<std::string> out;
    for (const auto& r : reports) out.insert(r.path + " " + r.id);
    return out;
  };
  Walk full(home, kDocument);
  const auto expected = keep(full.search("com.example.editor"));
  ASSERT_EQ(expected.size(), 3u);
  for (int pass = 0; pass < 2; ++pass) {  // first walk, then the memo's replay
    SCOPED_TRACE(pass == 0 ? "first walk" : "replay");
    Walk walk(home, kDocument);
    if (pass == 1) walk.search("org.other.tool");
    EXPECT_EQ(asSet(walk.search("com.example.editor", &wanted)), expected);
  }
}

TEST(FileFinder, FirstClaimDecidesKindAndPriority) {
  test::TempDir home;
  home.writeFile("Library/Caches/com.example.editor/Sub/file", 1);
  home.writeFile("Library/Caches/Both", 1);
  // The literal directory matcher (priority 40) runs before the base rule's **,
  // so "Both" becomes a directory and is never reported as a file.
  const char* document = R"(
"*":
  caches:
    cache:
      - Home/Library/Caches/**
"com.example.editor":
  caches:
    cache:
      - Home/Library/Caches/Both/inner
      - 50:Home/Library/Caches/com.example.editor
)";
  Walk walk(home, document);
  auto reports = walk.search("com.example.editor");
  std::multiset<std::string> found;
  for (auto& r : reports) found.insert(r.path.substr(home.path().size()));
  EXPECT_EQ(found.count("/Library/Caches/Both"), 0u);
  // Priority 50 claims the folder first; the base rule's memo is of priority 10 and
  // the record keeps 50, so it is reported once, by the higher-priority matcher.
  EXPECT_EQ(found.count("/Library/Caches/com.example.editor"), 1u);
}

TEST(FileFinder, MissingRootsAndUnreadableFoldersReportNothing) {
  test::TempDir home;  // no Library at all
  Walk walk(home, kDocument);
  EXPECT_TRUE(walk.search("com.example.editor").empty());

  if (!test::asOrdinaryUser()) return;  // root reads every folder
  home.writeFile("Library/Caches/com.example.editor/a", 1);
  ::chmod((home / "Library/Caches").c_str(), 0);
  Walk blocked(home, kDocument);
  EXPECT_TRUE(paths(blocked.search("com.example.editor"), home.path()).count("/Library/Caches/com.example.editor") == 0);
  ::chmod((home / "Library/Caches").c_str(), 0755);
}

TEST(FileFinder, StopsAtTheNextNodeOnceInterrupted) {
  test::TempDir home;
  for (int i = 0; i < 50; ++i) home.writeFile("Library/Caches/com.example.app" + std::to_string(i) + "/f", 1);
  Walk walk(home, kDocument);
  auto context = FileFinderContext::make([](platform::URL) {});
  auto queue = platform::DispatchQueue::makeSerial("scan");
  std::vector<Report> reports;
  platform::DispatchSemaphore done(0);
  startScan(context, queue, [&] {
    context->interrupt();
    reports = walk.search("com.example.app1");
    done.signal();
  });
  done.wait();
  EXPECT_TRUE(reports.empty());
}

TEST(FileFinder, MakeAppFilesMeasuresSharedRecordsOnce) {
  test::TempDir home;
  home.writeFile("Library/Caches/com.example.editor/a", 1000);
  home.writeFile("Library/Caches/com.example.editor/b", 234);
  home.writeFile("Library/Preferences/com.example.editor.plist", 7);
  Walk walk(home, kDocument);
  std::vector<AppFileInfo> infos;
  for (auto& r : walk.search("com.example.editor")) (void)r;
  walk.finder.search([](MatcherID) { return true; },
                     [&](const OptionalID& id, const FileInfoPtr& file, const AppFileKind& kind, const RuleID&) {
                       infos.push_back({file, kind, App::app(id.value_or(CaseInsensitiveString("")))});
                     });
  ASSERT_FALSE(infos.empty());
  std::vector<AppFile> a, b;
  std::thread t1([&] { a = FileFinder::makeAppFiles(infos); });
  std::thread t2([&] { b = FileFinder::makeAppFiles(infos); });
  t1.join();
  t2.join();
  ASSERT_EQ(a.size(), infos.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].size(), b[i].size());
    EXPECT_EQ(a[i].url(), infos[i].file->url);
    if (a[i].url().lastPathComponent() == "com.example.editor") {
      // A folder counts its files' allocated blocks.
      struct stat fa{}, fb{};
      ::lstat((home / "Library/Caches/com.example.editor/a").c_str(), &fa);
      ::lstat((home / "Library/Caches/com.example.editor/b").c_str(), &fb);
      EXPECT_EQ(a[i].size(), (fa.st_blocks + fb.st_blocks) * 512);
    }
    if (a[i].url().lastPathComponent() == "com.example.editor.plist") {
      EXPECT_EQ(a[i].size(), 7);
    }
  }
}

// On our case-sensitive file systems: a literal that misses in one letter case, case
// twins and names that are not UTF-8 never hide an entry of a listed folder.
TEST(FileFinder, CaseTwinsOddBytesAndLiteralMissesKeepEveryEntry) {
  test::TempDir home;
  home.writeFile("Library/Caches/Foo/a", 1);
  home.writeFile("Library/Caches/foo/a", 1);
  home.writeFile("Library/Caches/caf\xE9/a", 1);
  home.writeFile("Library/Caches/caf\xE8/a", 1);
  home.writeFile("Library/Caches/COM.EXAMPLE.EDITOR.HELPER/a", 1);
  home.writeFile("Library/shared editor/state", 1);  // only a literal covers this folder
  const char* document = R"(
"*":
  caches:
    cache:
      - Home/Library/Caches/**
"com.example.editor.helper":
  caches:
    cache:
      - 50:Home/Library/Caches/com.example.editor.helper
"com.example.editor":
  library:
    library:
      - Home/Library/Shared Editor
)";
  Walk walk(home, document);
  auto all = [&](const std::vector<Report>& reports) {
    std::map<std::string, std::string> out;  // path -> reported identifier
    for (auto& r : reports) out[r.path.substr(home.path().size())] = r.id;
    return out;
  };
  // The literal misses its exact spelling, and the listing finds it in capitals.
  auto helper = all(walk.search("com.example.editor.helper"));
  EXPECT_EQ(helper.count("/Library/Caches/COM.EXAMPLE.EDITOR.HELPER"), 1u);
  EXPECT_EQ(walk.listings[home.path() + "/Library/Caches"], 1);

  const std::map<std::string, std::string> expected = {
      {"/Library/Caches/Foo", "Foo"},
      {"/Library/Caches/foo", "foo"},
      {"/Library/Caches/caf\xE9", "caf\xE9"},
      {"/Library/Caches/caf\xE8", "caf\xE8"},
  };
  for (const char* id : {"any.other.app", "any.other.app"}) {  // live, then replayed from the memo
    auto reports = all(walk.search(id));
    for (const auto& [path, reportedID] : expected) {
      ASSERT_TRUE(reports.count(path)) << path;
      EXPECT_EQ(reports[path], reportedID) << path;
    }
  }
  // A literal matches without regard to case where only it reaches the folder.
  auto editor = all(walk.search("com.example.editor"));
  EXPECT_EQ(editor.count("/Library/shared editor"), 1u);
}

// A literal asks what the file manager answers: a link to nothing is not a file.
TEST(FileFinder, DanglingLinkIsNoLiteralMatch) {
  test::TempDir home;
  home.makeDir("Library/Preferences");
  ASSERT_EQ(::symlink("/nonexistent/target", (home / "Library/Preferences/com.example.editor.plist").c_str()), 0);
  Walk walk(home, kDocument);
  auto found = paths(walk.search("com.example.editor"), home.path());
  EXPECT_FALSE(found.count("/Library/Preferences/com.example.editor.plist"));
}

TEST(FileFinder, StopsInTheMiddleOfAWalk) {
  test::TempDir home;
  std::string document = "\"*\":\n  caches:\n    cache:\n      - Home/Library/Caches/*/never\n";
  for (int i = 0; i < 30; ++i) {
    const std::string id = "com.example.app" + std::to_string(i);
    home.writeFile("Library/Caches/" + id + "/f", 1);
    document += "\"" + id + "\":\n  caches:\n    cache:\n      - Home/Library/Caches/" + id + "\n";
  }
  Walk walk(home, document);
  auto context = FileFinderContext::make([](platform::URL) {});
  auto queue = platform::DispatchQueue::makeSerial("scan");
  int reports = 0;
  platform::DispatchSemaphore done(0);
  startScan(context, queue, [&] {
    walk.finder.search([](MatcherID) { return true; },
                       [&](const OptionalID&, const FileInfoPtr&, const AppFileKind&, const RuleID&) {
                         ++reports;
                         context->interrupt();  // every literal is a node of its own
                       });
    done.signal();
  });
  done.wait();
  EXPECT_EQ(reports, 1);
}

// A memo of priority p is replayed for matchers of priority p or more only.
TEST(FileFinder, MemoReplaysOnlyForEqualOrHigherPriority) {
  test::TempDir home;
  home.writeFile("Library/Caches/x.one/f", 1);
  home.writeFile("Library/Caches/x.two/f", 1);
  // Two ways into Caches; the higher-priority matcher runs first and is memoised.
  const char* document = R"(
"com.high":
  caches:
    cache:
      - "20:Home/Library/Caches/^(?<id>x\\..+)$"
"com.low":
  caches:
    cache:
      - "5:Home/Library/^Caches$/^(?<id>x\\..+)$"
)";
  Walk walk(home, document);
  const std::set<std::string> both = {"/Library/Caches/x.one", "/Library/Caches/x.two"};
  EXPECT_EQ(paths(walk.search("com.high"), home.path()), both);
  EXPECT_TRUE(walk.search("com.low").empty());
  EXPECT_EQ(paths(walk.search("com.high"), home.path()), both);  // replayed
}

// Each record is measured once, however many results and threads share it.
TEST(FileFinder, MakeAppFilesMeasuresEachRecordOnce) {
  test::TempDir home;
  auto shared = std::make_shared<FileInfo>(platform::URL::fileURL(home / "shared"), 10);
  auto single = std::make_shared<FileInfo>(platform::URL::fileURL(home / "single"), 10);
  std::vector<AppFileInfo> infos = {{shared, AppFileKind::Case::cache, App::app(CaseInsensitiveString("a"))},
                                    {single, AppFileKind::Case::cache, App::app(CaseInsensitiveString("a"))},
                                    {shared, AppFileKind::Case::support, App::app(CaseInsensitiveString("b"))}};
  std::mutex mutex;
  std::map<std::string, int> measured;
  auto measure = [&](const platform::URL& url) -> std::int64_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen the window for a second measurer
    std::lock_guard lock(mutex);
    measured[url.lastPathComponent()]++;
    return 42;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { FileFinder::makeAppFiles(infos, measure); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(measured, (std::map<std::string, int>{{"shared", 1}, {"single", 1}}));

  // A stopped scan stores nothing and reports nothing.
  auto fresh = std::make_shared<FileInfo>(platform::URL::fileURL(home / "fresh"), 10);
  ScanGate gate;
  gate.stop();
  EXPECT_FALSE(FileFinder::makeAppFiles({{fresh, AppFileKind::Case::cache, App::app(CaseInsensitiveString("a"))}},
                                        gate, measure));
  EXPECT_FALSE(fresh->size);
}
