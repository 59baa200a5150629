#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dff/duplicate_file_finder.h"
#include "dff/md5.h"
#include "tests/support/temp_dir.h"

namespace dff {
namespace {

using tw::test::TempDir;
using PathGroups = std::set<std::set<std::string>>;

// Runs a search over `dir` and gives the groups as sets of paths relative to it.
struct SearchRun {
  PathGroups duplicates;
  PathGroups similar;
  std::vector<double> progress;
};

PathGroups relative(const Groups& groups, const std::string& base) {
  PathGroups result;
  for (const auto& group : groups) {
    std::set<std::string> names;
    for (const File* item : group) names.insert(item->path.str().substr(base.size() + 1));
    result.insert(names);
  }
  return result;
}

SearchRun search(const TempDir& dir, const std::function<void(DuplicateFileFinder&)>& configure = {},
           bool onlyDuplicates = true) {
  SearchRun run;
  DuplicateFileFinder finder([&](double p) { run.progress.push_back(p); }, nullptr);
  finder.roots = {Path(dir.path())};
  if (configure) configure(finder);
  Groups duplicates, similar;
  finder.find(duplicates, similar, onlyDuplicates);
  run.duplicates = relative(duplicates, dir.path());
  run.similar = relative(similar, dir.path());
  finder.releaseFiles();
  return run;
}

TEST(DuplicateEngine, GroupsIdenticalFilesOnly) {
  TempDir dir;
  dir.writeFile("a", "0123456789");
  dir.writeFile("b", "0123456789");
  dir.writeFile("c", "0123456780");
  dir.writeFile("d", "only one of this size");
  EXPECT_EQ(search(dir).duplicates, (PathGroups{{"a", "b"}}));
}

TEST(DuplicateEngine, SeparatesFilesThatDifferLateInLargeFiles) {
  TempDir dir;
  // Larger than the first pass and one full pass, so the difference shows only in the third.
  const std::size_t size = 4096 + 4096 * 1000 + 100;
  std::string content(size, 'q');
  for (std::size_t i = 0; i < size; i += 997) content[i] = static_cast<char>('a' + i % 23);
  dir.writeFile("big/one", content);
  dir.writeFile("big/two", content);
  std::string last = content;
  last.back() = 'Z';
  dir.writeFile("other/last", last);
  std::string middle = content;
  middle[size / 2] ^= 1;
  dir.writeFile("other/middle", middle);
  EXPECT_EQ(search(dir).duplicates, (PathGroups{{"big/one", "big/two"}}));
}

TEST(DuplicateEngine, DuplicatedFoldersCoverTheirFiles) {
  TempDir dir;
  for (const char* folder : {"x", "y"}) {
    dir.writeFile(std::string(folder) + "/1", "same content");
    dir.writeFile(std::string(folder) + "/2", "same content");
  }
  // z holds the same duplicated file beside one of its own: never a duplicate folder.
  dir.writeFile("z/1", "same content");
  dir.writeFile("z/own", "something else entirely");
  SearchRun run = search(dir);
  // The file group is reported because z/1's folder is not a duplicate, with one
  // member for the duplicated pair x, y (which stands for its copies); the folder
  // pair too.
  ASSERT_EQ(run.duplicates.size(), 2u);
  EXPECT_EQ(run.duplicates.count({"x", "y"}), 1u);
  bool listed = false;
  for (const char* member : {"x/1", "x/2", "y/1", "y/2"}) listed |= run.duplicates.count({member, "z/1"}) > 0;
  EXPECT_TRUE(listed) << ::testing::PrintToString(run.duplicates);
}

TEST(DuplicateEngine, SuppressesFileGroupsInsideDuplicatedFolders) {
  TempDir dir;
  for (const char* folder : {"x", "y"}) {
    dir.writeFile(std::string(folder) + "/1", "first");
    dir.writeFile(std::string(folder) + "/2", "first");
    dir.writeFile(std::string(folder) + "/deep/3", "third file");
  }
  EXPECT_EQ(search(dir).duplicates, (PathGroups{{"x", "y"}}));
}

TEST(DuplicateEngine, HiddenFoldersDotStoreAndExclusions) {
  TempDir dir;
  dir.writeFile(".hidden/a", "payload");
  dir.writeFile("visible/.b", "payload");  // a hidden file is scanned
  dir.writeFile("visible/c", "payload");
  dir.writeFile("one/.DS_Store", "ds");
  dir.writeFile("two/.DS_Store", "ds");
  // Folders holding only ".DS_Store" are empty to the engine, and empty folders are
  // equal when the minimum size is 0.
  EXPECT_EQ(search(dir).duplicates, (PathGroups{{"visible/.b", "visible/c"}, {"one", "two"}}));
  EXPECT_EQ(search(dir, [](DuplicateFileFinder& f) { f.includeHiddenFolders = true; }).duplicates,
            (PathGroups{{".hidden/a", "visible/.b", "visible/c"}, {"one", "two"}}));
}

TEST(DuplicateEngine, ExcludedExtensionsAndPaths) {
  TempDir dir;
  dir.writeFile("f/a.tmp", "data");
  dir.writeFile("f/.tmp", "data");  // the whole name is the extension: not excluded
  dir.writeFile("f/b", "data");
  dir.writeFile("skip/c", "data");
  dir.writeFile("skipped/d", "data");
  auto run = search(dir, [&](DuplicateFileFinder& f) {
    f.excludeExtensions = {".TMP"};
    f.excludePaths = {Path(dir.path() + "/SKIP")};  // exact match, any case; no prefix match
  });
  EXPECT_EQ(run.duplicates, (PathGroups{{"f/.tmp", "f/b", "skipped/d"}}));
}

TEST(DuplicateEngine, EmptyFilesFormOneGroupAndMinimumSizeLeavesThemOut) {
  TempDir dir;
  dir.writeFile("e1", "");
  dir.writeFile("sub/e2", "");
  dir.writeFile("e3", "");
  EXPECT_EQ(search(dir).duplicates, (PathGroups{{"e1", "e3", "sub/e2"}}));
  EXPECT_TRUE(search(dir, [](DuplicateFileFinder& f) { f.minFileSize = 1; }).duplicates.empty());
}

TEST(DuplicateEngine, LinksNeverGroupButBreakFolderEquality) {
  TempDir dir;
  dir.writeFile("p/file", "content");
  dir.writeFile("q/file", "content");
  ASSERT_EQ(::symlink("target-one", (dir / "p/link").c_str()), 0);
  ASSERT_EQ(::symlink("target-one", (dir / "q/link").c_str()), 0);
  ASSERT_EQ(::symlink("target-two", (dir / "r-link").c_str()), 0);
  // Same links in both folders: the folders are duplicates (their files are covered).
  EXPECT_EQ(search(dir).duplicates, (PathGroups{{"p", "q"}}));
  // A link to a different target of the same length makes q differ.
  ASSERT_EQ(::unlink((dir / "q/link").c_str()), 0);
  ASSERT_EQ(::symlink("target-two", (dir / "q/link").c_str()), 0);
  EXPECT_EQ(search(dir).duplicates, (PathGroups{{"p/file", "q/file"}}));
}

TEST(DuplicateEngine, ComparesPackagesAsWholes) {
  TempDir dir;
  for (const char* app : {"A.app", "B.app", "C.app"}) {
    dir.writeFile(std::string(app) + "/Contents/Info.plist", "<plist/>");
    dir.writeFile(std::string(app) + "/Contents/MacOS/bin", std::string(5000, 'b'));
  }
  dir.writeFile("C.app/Contents/Resources/extra", "x");
  SearchRun run = search(dir);
  // The packages' insides are not walked, so no file groups come from them.
  EXPECT_EQ(run.duplicates, (PathGroups{{"A.app", "B.app"}}));
}

TEST(DuplicateEngine, PackageNamesDecideByExtension) {
  EXPECT_TRUE(DuplicateFileFinder::withExtension("a.TMP", ".tmp"));
  EXPECT_FALSE(DuplicateFileFinder::withExtension(".tmp", ".tmp"));
  EXPECT_FALSE(DuplicateFileFinder::withExtension("atmpx", ".tmp"));
  TempDir dir;
  dir.makeDir("Thing.App");
  dir.writeFile("file.app", "not a folder");
  EXPECT_TRUE(DuplicateFileFinder::isPackage(Path(dir / "Thing.App")));
  EXPECT_FALSE(DuplicateFileFinder::isPackage(Path(dir / "file.app")));
  EXPECT_FALSE(DuplicateFileFinder::isPackage(Path(dir / "missing.app")));
}

// Copies read side by side share their hashing: every file's digest must still be
// the MD5 of its own bytes, also when copies part after a few chunks.
TEST(DuplicateEngine, CopiesThatPartLateKeepTheirOwnDigests) {
  TempDir dir;
  const std::size_t size = 3 * 1024 * 1024 + 7;
  std::string content(size, 'k');
  for (std::size_t i = 0; i < size; i += 611) content[i] = static_cast<char>('a' + i % 19);
  std::string parted = content;
  parted[300 * 1024] ^= 1;  // differs in the second chunk of the second pass
  std::map<std::string, std::string> files{{"a", content}, {"b", parted}, {"c", content}, {"d", parted}};
  for (const auto& [name, bytes] : files) dir.writeFile(name, bytes);
  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir.path())};
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  EXPECT_EQ(relative(duplicates, dir.path()), (PathGroups{{"a", "c"}, {"b", "d"}}));
  for (const auto& group : duplicates) {
    for (const File* file : group) {
      MD5 own;
      const std::string& bytes = files.at(std::string(file->path.name()));
      own.update(bytes.data(), bytes.size());
      EXPECT_EQ(file->hash, own.hashValue()) << file->path.str();
    }
  }
  finder.releaseFiles();
}

// Reading in parallel must not change the groups or the order within them.
TEST(DuplicateEngine, ThreadCountDoesNotChangeTheResult) {
  TempDir dir;
  for (int i = 0; i < 60; ++i) {
    // Six sizes from 1 KB to 2 MB; within a size, two contents that differ in the last byte.
    std::size_t size = 1000 + (i % 6) * 400000;
    std::string content(size, static_cast<char>('a' + i % 6));
    if (i % 12 < 6) content[size - 1] = '!';
    dir.writeFile("d" + std::to_string(i % 6) + "/f" + std::to_string(i), content);
  }
  auto groupsWith = [&](unsigned threads) {
    DuplicateFileFinder finder(nullptr, nullptr);
    finder.roots = {Path(dir.path())};
    finder.setHashThreads(threads);
    Groups duplicates, similar;
    finder.find(duplicates, similar, true);
    std::vector<std::vector<std::string>> paths;
    for (const auto& group : duplicates) {
      paths.emplace_back();
      for (const File* item : group) paths.back().push_back(item->path.str());
    }
    return paths;
  };
  auto single = groupsWith(1);
  EXPECT_FALSE(single.empty());
  EXPECT_EQ(groupsWith(4), single);
}

TEST(DuplicateEngine, ProgressRisesToTheEndAndStopEndsEarly) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) dir.writeFile("f" + std::to_string(i), std::string(100, 'z'));
  SearchRun run = search(dir);
  ASSERT_FALSE(run.progress.empty());
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
  EXPECT_DOUBLE_EQ(run.progress.back(), 0.9);
  EXPECT_LE(*std::max_element(run.progress.begin(), run.progress.end()), 0.9);

  // Stopped during the content stage: no file group is complete, nothing crashes.
  DuplicateFileFinder* self = nullptr;
  DuplicateFileFinder finder([&](double p) {
    if (p > 0.3 && p < 0.5) self->stop();
  }, nullptr);
  self = &finder;
  finder.roots = {Path(dir.path())};
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  EXPECT_TRUE(duplicates.empty());
  EXPECT_TRUE(finder.stopped());
  // The next search starts afresh.
  finder.releaseFiles();
  DuplicateFileFinder again(nullptr, nullptr);
  again.roots = finder.roots;
  again.find(duplicates, similar, true);
  EXPECT_EQ(duplicates.size(), 1u);
}

TEST(DuplicateEngine, UnreadableRootAndOddNames) {
  TempDir dir;
  std::string odd = "new\nline-\xff\xfe";
  dir.writeFile(odd, "same");
  dir.writeFile("plain", "same");
  DuplicateFileFinder finder(nullptr, nullptr);
  finder.roots = {Path(dir.path()), Path(dir / "does-not-exist")};
  Groups duplicates, similar;
  finder.find(duplicates, similar, true);
  ASSERT_EQ(duplicates.size(), 1u);
  std::set<std::string> names;
  for (const File* item : duplicates[0]) names.insert(std::string(item->path.name()));
  EXPECT_EQ(names, (std::set<std::string>{odd, "plain"}));
}

TEST(DuplicateEngine, FileTypeIdsByExactClass) {
  File file(Path("/f"), 0);
  Directory folder(Path("/d"), 0);
  Symlink link(Path("/l"), 0);
  Package package(Path("/p.app"));
  Photo photo("id", Path("/x"), 0, nullptr);
  EXPECT_EQ(fileTypeId(file), 0);
  EXPECT_EQ(fileTypeId(folder), 1);
  EXPECT_EQ(fileTypeId(link), 2);
  EXPECT_EQ(fileTypeId(package), 3);
  EXPECT_EQ(fileTypeId(photo), 3);
}

}  // namespace
}  // namespace dff
