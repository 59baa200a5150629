/*
 * Builds and maintains the disk-usage tree's nodes. make turns a scanned element into a node, and
 * adopt links children to a parent through weak back-pointers. removeChild and computeFolderSizes
 * keep a folder's size equal to the sum of its children's. The URL is built once, on first use,
 * under a once_flag, so concurrent callers share one object.
 */
#include "core/space/disk_file_tree_node.h"

#include <algorithm>

#include "core/space/tw_folder_extractor.h"

namespace tw {

std::string_view nodeTypeName(const DiskUsageNodeType& type) {
  if (const auto* file = std::get_if<DiskUsageFileType>(&type)) {
    switch (*file) {
      case DiskUsageFileType::normal: return "file";
      case DiskUsageFileType::special: return "special";
      case DiskUsageFileType::symbolic: return "symlink";
    }
  }
  switch (std::get<DiskUsageFolderType>(type)) {
    case DiskUsageFolderType::browsable: return "folder";
    case DiskUsageFolderType::bundle: return "bundle";
    case DiskUsageFolderType::ignored: return "ignored";
  }
  // Reached only for a folder type outside the three listed.
  return "file";
}

DiskFileTreeNode::DiskFileTreeNode(std::string path, std::optional<std::int64_t> size,
                                   std::optional<DiskUsageNodeType> type, bool isFolder)
    : path_(std::move(path)), size_(size), fileType_(type), isFolder(isFolder) {}

std::shared_ptr<DiskFileTreeNode> DiskFileTreeNode::make(TWFolderElement&& element) {
  std::optional<std::int64_t> size;
  if (element.size) size = static_cast<std::int64_t>(*element.size);
  DiskUsageNodeType type = DiskUsageFileType::normal;
  // The folder test comes first, so an element marked both folder and link becomes browsable.
  if (element.isFolder) {
    type = DiskUsageFolderType::browsable;
  } else if (element.isSymbolicLink) {
    type = DiskUsageFileType::symbolic;
  } else if (element.isSpecialFile) {
    type = DiskUsageFileType::special;
  }
  return std::make_shared<DiskFileTreeNode>(std::move(element.path), size, type, element.isFolder);
}

const platform::URL& DiskFileTreeNode::url() const {
  std::call_once(_urlOnce, [this] { _url = std::make_unique<platform::URL>(platform::URL::fileURL(path_, isFolder)); });
  return *_url;
}

std::optional<std::vector<std::shared_ptr<DiskUsageTreeNode>>> DiskFileTreeNode::children() const {
  if (!childArr) return std::nullopt;
  // Copies the children as base pointers. Nothing means never read; an empty vector means read and
  // found empty.
  return std::vector<std::shared_ptr<DiskUsageTreeNode>>(childArr->begin(), childArr->end());
}

void DiskFileTreeNode::removeChild(const std::shared_ptr<DiskUsageTreeNode>& child) {
  auto node = std::dynamic_pointer_cast<DiskFileTreeNode>(child);
  if (!node) return;  // a node of another kind
  // Climbs from this node to the root. The child is erased only here, and every level recomputes
  // its size as the sum of its children. Example: A holds B(10) and C(5), and B holds files of 4
  // and 6; removing the 4 makes B 6 and then A 11.
  for (DiskFileTreeNode* current = this; current;) {
    if (current == this && current->childArr) {
      auto& children = *current->childArr;
      children.erase(std::remove(children.begin(), children.end(), node), children.end());
    }
    std::int64_t sum = 0;
    if (current->childArr) {
      for (const auto& c : *current->childArr) sum += c->size_.value_or(0);
    }
    current->size_ = sum;
    auto parent = current->parent_.lock();
    current = parent.get();  // the parent's own parent keeps it alive
  }
}

void DiskFileTreeNode::adopt(std::vector<std::shared_ptr<DiskFileTreeNode>>&& nodes) {
  auto self = weak_from_this();
  // Weak, so a child never keeps its parent alive. weak_from_this is empty unless this node is
  // owned by a shared_ptr.
  for (auto& node : nodes) node->parent_ = self;
  if (!childArr) {
    childArr = std::move(nodes);
  } else {
    childArr->insert(childArr->end(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  }
}

void DiskFileTreeNode::computeFolderSizes(DiskFileTreeNode& root) {
  // Post-order without recursion: a node is summed once all its children have been.
  struct Frame {
    DiskFileTreeNode* node;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    DiskFileTreeNode* node = frame.node;
    if (node->childArr && frame.next < node->childArr->size()) {
      DiskFileTreeNode* child = (*node->childArr)[frame.next++].get();
      // Nodes without a child list are never pushed: they keep the size they already have.
      if (child->childArr) stack.push_back({child, 0});
      continue;
    }
    // An unread browsable folder sums to 0. An estimated folder, typed normal with no children,
    // keeps its estimate.
    const bool browsable = node->fileType_ && node->fileType_ == DiskUsageNodeType(DiskUsageFolderType::browsable);
    if (browsable || node->childArr) {
      std::int64_t sum = 0;
      if (node->childArr) {
        for (const auto& c : *node->childArr) sum += c->size_.value_or(0);
      }
      node->size_ = sum;
    }
    stack.pop_back();
  }
}

}  // namespace tw
