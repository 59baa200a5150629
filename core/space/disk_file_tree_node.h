// A node of the disk-usage tree: a path, a size and a kind, with its children once
// its folder has been read. The tree is built by the scan and then handed to the
// caller, who may prune it with removeChild().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/space/disk_usage_types.h"
#include "platform/url.h"

namespace tw {

class DiskUsageTreeNode {
 public:
  virtual ~DiskUsageTreeNode() = default;
  virtual std::optional<DiskUsageNodeType> fileType() const = 0;
  virtual const std::string& path() const = 0;
  // A file URL for the path, built on first use.
  virtual const platform::URL& url() const = 0;
  // Bytes; 0 when the node has none.
  virtual std::int64_t size() const = 0;
  // Nothing when the node's folder was never read.
  virtual std::optional<std::vector<std::shared_ptr<DiskUsageTreeNode>>> children() const = 0;
  virtual std::shared_ptr<DiskUsageTreeNode> parent() const = 0;
  // Removes `child` (by identity) and brings this node's size and its ancestors' up to date.
  virtual void removeChild(const std::shared_ptr<DiskUsageTreeNode>& child) = 0;
};

struct TWFolderElement;

class DiskFileTreeNode final : public DiskUsageTreeNode, public std::enable_shared_from_this<DiskFileTreeNode> {
 public:
  DiskFileTreeNode(std::string path, std::optional<std::int64_t> size, std::optional<DiskUsageNodeType> type,
                   bool isFolder);
  // Takes the element's path and size; a folder element gives folder(browsable),
  // otherwise a link gives file(symbolic), a special file file(special), anything
  // else file(normal).
  static std::shared_ptr<DiskFileTreeNode> make(TWFolderElement&& element);

  std::weak_ptr<DiskFileTreeNode> parent_;
  std::optional<std::vector<std::shared_ptr<DiskFileTreeNode>>> childArr;
  std::string path_;
  std::optional<std::int64_t> size_;
  std::optional<DiskUsageNodeType> fileType_;
  bool isFolder = false;

  std::optional<DiskUsageNodeType> fileType() const override { return fileType_; }
  const std::string& path() const override { return path_; }
  const platform::URL& url() const override;
  std::int64_t size() const override { return size_.value_or(0); }
  std::optional<std::vector<std::shared_ptr<DiskUsageTreeNode>>> children() const override;
  std::shared_ptr<DiskUsageTreeNode> parent() const override { return parent_.lock(); }
  void removeChild(const std::shared_ptr<DiskUsageTreeNode>& child) override;

  // Makes this node the parent of `nodes` and appends them to its children.
  void adopt(std::vector<std::shared_ptr<DiskFileTreeNode>>&& nodes);
  // Every folder's size becomes the sum of its children's (absent sizes count 0),
  // children before parents. Iterative, so a deep tree cannot exhaust the stack.
  static void computeFolderSizes(DiskFileTreeNode& root);

 private:
  mutable std::once_flag _urlOnce;
  mutable std::unique_ptr<platform::URL> _url;  // few nodes ever need one
};

}  // namespace tw
