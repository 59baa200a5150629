// The directory walker: walks the file system along one matcher forest, level by
// level, and reports every entry a file matcher accepts. Listings, literal lookups and
// match results are cached for the whole scan, so walking again for another
// application replays memos instead of touching the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/file.h"
#include "core/rules/app_file_rule.h"
#include "platform/dispatch.h"
#include "platform/url.h"

namespace tw {

using OptionalID = std::optional<CaseInsensitiveString>;

// One matched path, shared by every result that contains it.
class FileInfo {
 public:
  FileInfo(platform::URL url, std::int64_t priority) : url(std::move(url)), priority(priority) {}

  const platform::URL url;
  const std::int64_t priority;  // of the file matcher that created the record
  bool used = false;            // claimed by some application (attribution step)
  std::optional<std::int64_t> size;
  platform::DispatchSemaphore semaphore{1};  // one measurer at a time
};

using FileInfoPtr = std::shared_ptr<FileInfo>;

class DirectoryInfo;
using DirectoryInfoPtr = std::shared_ptr<DirectoryInfo>;

// What is known of one entry of a directory. Names a literal lookup found missing are
// kept apart (DirectoryInfo::missing), never as entries.
struct FileNode {
  enum class Case { file, directory, unknown };
  Case kind = Case::unknown;
  FileInfoPtr file;            // for `file`
  DirectoryInfoPtr directory;  // for `directory`
  std::string name;            // the entry's name as the file system spells it
  // Whether the file manager answers that the entry exists (a link to nothing does
  // not), asked once when a literal first reaches an entry a listing found.
  std::optional<bool> existsForLiterals;
};

// A resolved identifier by its exact text. Identifiers compare without regard to
// case, but the memo keeps names that differ in case, or in bytes that are not
// UTF-8, apart, so a replay reports each record under the identifier it was found
// with.
using ExactIDKey = std::optional<std::string>;

template <class Record>
struct MemoGroup {
  OptionalID id;
  std::vector<Record> records;
};

// Memo of one non-literal matcher in one directory.
struct MatchedResult {
  enum class Case { files, directories };
  Case kind = Case::files;
  std::int64_t priority = 0;  // for `files`
  std::unordered_map<ExactIDKey, MemoGroup<FileInfoPtr>> files;
  std::unordered_map<ExactIDKey, MemoGroup<DirectoryInfoPtr>> directories;
};

class DirectoryInfo {
 public:
  explicit DirectoryInfo(platform::URL url) : url(std::move(url)) {}
  const platform::URL url;
  bool scanned = false;
  // Entries by their exact name: on a case-sensitive file system `Foo` and `foo`
  // are two entries, and names that are not UTF-8 are never merged.
  std::unordered_map<std::string, FileNode> children;
  // Exact names of the entries by their case-folded form, for literal lookups.
  std::unordered_map<std::string, std::vector<std::string>> namesByFold;
  // Exact names a literal lookup found missing; never entries of `children`, so a
  // later listing shows every real entry.
  std::unordered_set<std::string> missing;
  bool listingFailed = false;
  std::unordered_map<Matcher, MatchedResult> matched;
};

// Pending work: the identifier inherited along the path, and the matchers to apply
// inside the directory the context is attached to (nodes of the forest, which
// outlives the walk).
struct FileContext {
  OptionalID id;
  const std::vector<MatcherNode>* rules = nullptr;
};

// Makes a stop final: results are stored and reported only while the scan runs,
// under one lock that stop() takes too, so once stop() has returned nothing more is
// reported and no record changes. Recursive, so a delegate called under it may stop.
class ScanGate {
 public:
  // Runs `work` unless the scan has stopped; false when it has.
  template <class F>
  bool whileRunning(F&& work) {
    std::lock_guard lock(_mutex);
    if (_stopped) return false;
    work();
    return true;
  }
  void stop() {
    std::lock_guard lock(_mutex);
    _stopped = true;
  }
  bool stopped() const {
    std::lock_guard lock(_mutex);
    return _stopped;
  }

 private:
  mutable std::recursive_mutex _mutex;
  bool _stopped = false;
};

// A matched file before its size is known.
struct AppFileInfo {
  FileInfoPtr file;
  AppFileKind kind;
  App owner;
};

class FileFinder {
 public:
  using Filter = std::function<bool(MatcherID)>;
  using OnMatch = std::function<void(const OptionalID& id, const FileInfoPtr& file, const AppFileKind& kind,
                                     const RuleID& ruleID)>;
  // Lists the names of a directory's direct children; none when it cannot be listed.
  using Lister = std::function<std::optional<std::vector<std::string>>(const platform::URL& directory)>;
  // Whether an entry exists as the file manager answers it (a link to nothing does not).
  using ExistenceCheck = std::function<bool(const std::string& path)>;

  explicit FileFinder(const AppFileRule& appFileRule);
  // For tests: count or fake the file-system access.
  FileFinder(const AppFileRule& appFileRule, Lister lister, ExistenceCheck exists);

  // The only identifiers a walk's caller takes: files found under any other one are
  // not reported to it (files found under none still are).
  using WantedIDs = std::unordered_set<CaseInsensitiveString>;

  // Drops every listing and memo of the previous scan.
  void clearCache();
  // Walks the whole forest once; see the class comment. With `wanted`, a memo is
  // replayed for those identifiers only, instead of record by record.
  void search(const Filter& filter, const OnMatch& onMatch, const WantedIDs* wanted = nullptr);
  // Measures each record once (shared records under their semaphores) and builds
  // the AppFile values in the same order.
  using Measurer = std::function<std::int64_t(const platform::URL&)>;
  static std::vector<AppFile> makeAppFiles(const std::vector<AppFileInfo>& infos, const Measurer& measure = {});
  // The same for a scan that may be stopped: a size is stored only while `gate` is
  // open (a measurement cut short by the stop is dropped); none once it has closed.
  static std::optional<std::vector<AppFile>> makeAppFiles(const std::vector<AppFileInfo>& infos, ScanGate& gate,
                                                          const Measurer& measure = {});

  const AppFileRule& appFileRule() const { return _appFileRule; }

 private:
  using Level = std::map<std::string, std::pair<DirectoryInfoPtr, std::vector<FileContext>>>;

  bool directoryPassesFilter(const std::vector<FileContext>& contexts, const Filter& filter) const;
  void matchDirectories(DirectoryInfo& parent, const DirectoryMatcher& matcher, const OptionalID& id, Level& next);
  void matchFiles(DirectoryInfo& parent, const FileMatcher& matcher, const OptionalID& id, const Filter& filter,
                  const OnMatch& onMatch, const WantedIDs* wanted);
  bool ensureListed(DirectoryInfo& directory);
  // The entries of `parent` a literal name matches, case-insensitively: every such
  // entry of a listed folder; otherwise the exact spelling when it exists, and when
  // it does not, what a listing of the folder shows in another letter case.
  std::vector<FileNode*> lookUpLiteral(DirectoryInfo& parent, const CaseInsensitiveString& name);

  std::unordered_map<platform::URL, DirectoryInfoPtr> cache;
  const AppFileRule& _appFileRule;
  Lister _lister;
  ExistenceCheck _exists;
};

}  // namespace tw
