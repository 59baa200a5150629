// The metadata index query: our stand-in for the desktop's file index. A query has
// a predicate string, search scopes, sort descriptors and a batching interval; it
// gathers by walking its scopes in parallel and posts "did update" batches and one
// "did finish gathering" notification on the operation queue it is given. Like the
// desktop's index, it leaves out hidden items (names beginning with a dot) and
// everything in hidden folders below its scopes, unless asked to include them; a
// scope may itself be hidden.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"
#include "platform/operation_queue.h"

namespace tw::platform {

class FolderListings;

// Attribute names of result items.
inline constexpr const char* kMDItemPath = "kMDItemPath";
inline constexpr const char* kMDItemFSSize = "kMDItemFSSize";
inline constexpr const char* kMDItemPhysicalSize = "kMDItemPhysicalSize";
inline constexpr const char* kMDItemFSNodeCount = "kMDItemFSNodeCount";
inline constexpr const char* kMDItemContentType = "kMDItemContentType";
inline constexpr const char* kMDItemContentTypeTree = "kMDItemContentTypeTree";
inline constexpr const char* kMDItemFSName = "kMDItemFSName";
inline constexpr const char* kMDItemCFBundleIdentifier = "kMDItemCFBundleIdentifier";
// Ours: how many names the item's data has (2 or more for a hard-linked file), and
// the item's other names found in the scopes, most recognisable first. A file with
// several names is one item, under the name a user would recognise: the first in
// byte order of those outside hidden folders, else the first of all.
inline constexpr const char* kMDItemFSLinkCount = "kMDItemFSLinkCount";
inline constexpr const char* kMDItemFSOtherPaths = "kMDItemFSOtherPaths";

// One result. Values are typed: a path is a string, sizes and counts are integers.
class MetadataItem {
 public:
  virtual ~MetadataItem() = default;
  virtual std::optional<std::string> stringValue(std::string_view attribute) const = 0;
  virtual std::optional<std::int64_t> int64Value(std::string_view attribute) const = 0;
  virtual std::optional<std::vector<std::string>> stringArrayValue(std::string_view attribute) const = 0;
};

using MetadataItemPtr = std::shared_ptr<const MetadataItem>;

struct SortDescriptor {
  std::string key;
  bool ascending = true;
};

class MetadataQuery : public std::enable_shared_from_this<MetadataQuery> {
 public:
  static std::shared_ptr<MetadataQuery> make();
  virtual ~MetadataQuery() = default;

  // The predicate in the query-string language: attribute comparisons
  // (==, !=, <, <=, >, >=) joined by &&. Returns false for anything it does not
  // understand; start() then fails.
  virtual bool setPredicate(std::string_view queryString) = 0;
  // Folders to search; the default scope is the user's home folder.
  virtual void setSearchScopes(std::vector<std::string> scopes) = 0;
  virtual void setSortDescriptors(std::vector<SortDescriptor> descriptors) = 0;
  virtual void setNotificationBatchingInterval(Duration interval) = 0;
  // Where notifications are posted (handlers run as operations there).
  virtual void setOperationQueue(OperationQueuePtr queue) = 0;
  // Whether hidden items and what hidden folders hold are searched too (off by default).
  virtual void setIncludesHiddenItems(bool include) = 0;
  // Folder listings shared with the other stages of a scan (none: the query reads
  // every folder itself).
  virtual void setFolderListings(std::shared_ptr<FolderListings> listings) = 0;

  // Notification observers; each runs on the query's operation queue.
  virtual void setDidUpdateHandler(std::function<void()> handler) = 0;
  virtual void setDidFinishGatheringHandler(std::function<void()> handler) = 0;

  // Starts gathering; false when the predicate is invalid or the query is running.
  virtual bool start() = 0;
  // Stops gathering and live updates; results gathered so far stay readable. Returns
  // at once: the walk ends at its next entry in the background. So does dropping
  // the query.
  virtual void stop() = 0;
  virtual bool isGathering() const = 0;
  virtual bool isStopped() const = 0;

  // The results so far, in sort-descriptor order.
  virtual std::vector<MetadataItemPtr> results() const = 0;
  virtual std::size_t resultCount() const = 0;
};

using MetadataQueryPtr = std::shared_ptr<MetadataQuery>;

}  // namespace tw::platform
