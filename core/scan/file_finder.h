// The directory walker: walks the file system along one matcher forest, level by
// level, and reports every entry a file matcher accepts. Listings, literal lookups and
// match results are cached for the whole scan, so walking again for another
// application replays memos instead of touching the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/file.h"
#include "core/rules/app_file_rule.h"
#include "platform/dispatch.h"
#include "platform/url.h"

namespace tw {

using OptionalID = std::optional<CaseInsensitiveString>;

struct OptionalIDHash {
  std::size_t operator()(const OptionalID& id) const noexcept {
    return id ? std::hash<CaseInsensitiveString>{}(*id) : 0x51ed27u;
  }
};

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

// What is known of one entry of a directory.
struct FileNode {
  enum class Case { file, directory, unknown, notExists };
  Case kind = Case::unknown;
  FileInfoPtr file;            // for `file`
  DirectoryInfoPtr directory;  // for `directory`
  std::string name;            // the entry's name as the file system spells it
};

// Memo of one non-literal matcher in one directory.
struct MatchedResult {
  enum class Case { files, directories };
  Case kind = Case::files;
  std::int64_t priority = 0;  // for `files`
  std::unordered_map<OptionalID, std::vector<FileInfoPtr>, OptionalIDHash> files;
  std::unordered_map<OptionalID, std::vector<DirectoryInfoPtr>, OptionalIDHash> directories;
};

class DirectoryInfo {
 public:
  explicit DirectoryInfo(platform::URL url) : url(std::move(url)) {}
  const platform::URL url;
  bool scanned = false;
  std::unordered_map<CaseInsensitiveString, FileNode> children;
  std::unordered_map<Matcher, MatchedResult> matched;
};

// Pending work: the identifier inherited along the path, and the matchers to apply
// inside the directory the context is attached to (nodes of the forest, which
// outlives the walk).
struct FileContext {
  OptionalID id;
  const std::vector<MatcherNode>* rules = nullptr;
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
  // Whether an entry exists (the entry itself, links not followed).
  using ExistenceCheck = std::function<bool(const std::string& path)>;

  explicit FileFinder(const AppFileRule& appFileRule);
  // For tests: count or fake the file-system access.
  FileFinder(const AppFileRule& appFileRule, Lister lister, ExistenceCheck exists);

  // Drops every listing and memo of the previous scan.
  void clearCache();
  // Walks the whole forest once; see the class comment.
  void search(const Filter& filter, const OnMatch& onMatch);
  // Measures each record once (shared records under their semaphores) and builds
  // the AppFile values in the same order.
  static std::vector<AppFile> makeAppFiles(const std::vector<AppFileInfo>& infos);

  const AppFileRule& appFileRule() const { return _appFileRule; }

 private:
  using Level = std::map<std::string, std::pair<DirectoryInfoPtr, std::vector<FileContext>>>;

  bool directoryPassesFilter(const std::vector<FileContext>& contexts, const Filter& filter) const;
  void matchDirectories(DirectoryInfo& parent, const DirectoryMatcher& matcher, const OptionalID& id, Level& next);
  void matchFiles(DirectoryInfo& parent, const FileMatcher& matcher, const OptionalID& id, const Filter& filter,
                  const OnMatch& onMatch);
  bool ensureListed(DirectoryInfo& directory);
  // The entry `name` of `parent` after a literal lookup (existence checked once).
  FileNode* lookUpLiteral(DirectoryInfo& parent, const CaseInsensitiveString& name);

  std::unordered_map<platform::URL, DirectoryInfoPtr> cache;
  const AppFileRule& _appFileRule;
  Lister _lister;
  ExistenceCheck _exists;
};

}  // namespace tw
