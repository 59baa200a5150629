#include "core/space/disk_traverse_operation.h"

#include "core/space/tw_folder_extractor.h"

#include <mutex>

namespace tw {
namespace {

std::vector<std::shared_ptr<DiskFileTreeNode>> toNodes(std::vector<TWFolderElement>&& elements) {
  std::vector<std::shared_ptr<DiskFileTreeNode>> nodes;
  nodes.reserve(elements.size());
  for (auto& element : elements) nodes.push_back(DiskFileTreeNode::make(std::move(element)));
  return nodes;
}

std::mutex beforeReadMutex;
std::shared_ptr<const std::function<void(const std::string&)>> beforeRead;

}  // namespace

void DiskTraverseOperation::setBeforeReadHook(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(beforeReadMutex);
  beforeRead = hook ? std::make_shared<const std::function<void(const std::string&)>>(std::move(hook)) : nullptr;
}

DiskTraverseOperation::DiskTraverseOperation(std::string path, std::shared_ptr<TWScanContext> context)
    : _path(std::move(path)), _context(std::move(context)) {}

void DiskTraverseOperation::execute() {
  std::shared_ptr<const std::function<void(const std::string&)>> hook;
  {
    std::lock_guard lock(beforeReadMutex);
    hook = beforeRead;
  }
  if (hook) (*hook)(_path);
  // Lists are held until the read is over: an operation cancelled meanwhile adds nothing.
  std::vector<TWFolderElement> folders;
  std::vector<TWFolderElement> files;
  std::optional<TWFolderElement> estimate;
  bool read = false;  // a folder that cannot be opened is never read: it gets no children
  TWFolderExtractor::extractFolderUsingAttrListMethodWith(
      _path,
      [&](std::vector<TWFolderElement>&& found) {
        folders = std::move(found);
        read = true;
      },
      [&](std::vector<TWFolderElement>&& found) { files = std::move(found); },
      [&](std::optional<TWFolderElement> big) { estimate = std::move(big); }, _context.get());
  if (!isCancelled()) {
    if (estimate) {
      if (onFolderEstimated) onFolderEstimated(std::move(*estimate));
    } else if (read) {
      if (onFoldersFound) onFoldersFound(toNodes(std::move(folders)));
      if (onFilesFound) onFilesFound(toNodes(std::move(files)));
    }
  }
  // The closures hold the scan's nodes; they are not needed once the folder is read.
  onFoldersFound = nullptr;
  onFilesFound = nullptr;
  onFolderEstimated = nullptr;
  finish();
}

}  // namespace tw
