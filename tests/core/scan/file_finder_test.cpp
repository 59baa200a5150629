#include "core/scan/file_finder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>
#include <thread>

#include "core/foundation/file_finder_context.h"
#include "core/rules/rule_manager.h"
#include "core/scan/walk_io.h"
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

  std::vector<Report> search(std::string_view identifier) {
    auto ids = rule.matcherIDs(identifier);
    std::vector<Report> reports;
    finder.search([&](MatcherID id) { return ids.count(id) > 0; },
                  [&](const OptionalID& id, const FileInfoPtr& file, const AppFileKind& kind, const RuleID& ruleID) {
                    reports.push_back({file->url.path(), id ? id->origin() : "", kind.name(), ruleID.description()});
                  });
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

  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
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
