// A picture of a disk-usage tree: a squarified treemap, each file a tile whose area
// is its size and whose colour is its kind, folders as framed groups named on their
// top strip. Written as a self-contained SVG document (sizes in each tile's tooltip)
// or as an HTML page around the same picture that shows the details of the tile under
// the pointer. Nothing is fetched from the network.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/space/disk_file_tree_node.h"

namespace tw::cli {

struct TreemapRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Lays out `sizes` (largest first, all positive) in `bounds`: the rectangles come
// back in the same order, their areas proportional to the sizes, rows chosen so the
// tiles stay as close to square as they can.
std::vector<TreemapRect> squarify(const std::vector<double>& sizes, const TreemapRect& bounds);

// The colour class of a node: "folder", "image", "video", "audio", "archive", "code",
// "document", "binary", "other", "symlink", "special", "bundle".
std::string_view treemapKind(const DiskUsageTreeNode& node);

struct TreemapOptions {
  int width = 1280;
  int height = 800;
  // Tiles smaller than this many square pixels are not drawn one by one.
  double minTileArea = 6.0;
  // At most this many tiles are drawn; the smallest go first.
  std::size_t maxTiles = 40000;
  // How tooltips and the title show a path (as it is when unset).
  std::function<std::string(std::string_view)> displayPath{};
  // An SVG document of its own (with its namespace), or a picture inside an HTML page,
  // where the namespace is implied and the page names no outside address at all.
  bool standalone = true;
  // More attributes for a tile's group (" data-node=\"7\""), markup the caller
  // escaped; none when unset.
  std::function<std::string(const DiskUsageTreeNode&)> tileAttributes{};
};

std::string renderTreemapSvg(const DiskUsageTreeNode& root, const TreemapOptions& options = {});
std::string renderTreemapHtml(const DiskUsageTreeNode& root, const TreemapOptions& options = {});
// What a page needs around an inline treemap to show the details of the tile under
// the pointer: a style sheet, an element with the id "details", and this script.
std::string_view treemapPageStyle();
std::string_view treemapHoverScript();

// `text` as XML character data: markup characters escaped, bytes that are not UTF-8
// and control characters replaced.
std::string xmlText(std::string_view text);

}  // namespace tw::cli
