// A picture of a disk-usage tree: a squarified treemap, each file a tile whose area
// is its size and whose colour is its kind, folders as framed groups named on their
// top strip. Written as a self-contained SVG document (sizes in each tile's tooltip)
// or as an HTML page around the same picture that shows the details of the tile under
// the pointer. Nothing is fetched from the network.
#pragma once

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
};

std::string renderTreemapSvg(const DiskUsageTreeNode& root, const TreemapOptions& options = {});
std::string renderTreemapHtml(const DiskUsageTreeNode& root, const TreemapOptions& options = {});

// `text` as XML character data: markup characters escaped, bytes that are not UTF-8
// and control characters replaced.
std::string xmlText(std::string_view text);

}  // namespace tw::cli
