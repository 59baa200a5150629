// Reads one folder of the disk-usage scan, as one operation of the scan's queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/du_async_operation.h"
#include "core/space/disk_file_tree_node.h"

namespace tw {

class TWScanContext;

class DiskTraverseOperation final : public DUAsyncOperation {
 public:
  using NodesFound = std::function<void(std::vector<std::shared_ptr<DiskFileTreeNode>>&&)>;

  DiskTraverseOperation(std::string path, std::shared_ptr<TWScanContext> context);

  NodesFound onFoldersFound;
  NodesFound onFilesFound;
  // The folder held too many entries to be read: `estimate` stands for it.
  std::function<void(TWFolderElement&& estimate)> onFolderEstimated;

  const std::string& path() const { return _path; }
  void execute() override;

  // Tests: runs before each folder is read, on the reading thread (nullptr: none).
  static void setBeforeReadHook(std::function<void(const std::string& path)> hook);

 private:
  std::string _path;
  std::shared_ptr<TWScanContext> _context;
};

}  // namespace tw
