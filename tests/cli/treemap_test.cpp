/*
 * Tests the treemap layout and its SVG and HTML rendering. Squarify is checked on several size
 * lists against one bounds box. Each list must give one tile per size, with each tile's area in
 * proportion to its size. The tiles must stay inside the bounds, never overlap and together cover
 * the whole box. A small tree with a markup-laden name, a name with invalid bytes and an empty
 * file checks escaping, omission and a self-contained page, and a table maps paths and node types
 * to kind names.
 */
#include "cli/support/treemap.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace tw;
using namespace tw::cli;

TEST(Treemap, SquarifyFillsTheBoundsWithAreasInProportion) {
  const TreemapRect bounds{10, 20, 600, 400};
  // The cases are mixed sizes, a single tile, one size dwarfing the rest, and many equal sizes.
  for (const std::vector<double>& sizes : {std::vector<double>{6, 6, 4, 3, 2, 2, 1}, std::vector<double>{1},
                                          std::vector<double>{1000, 1, 1, 1}, std::vector<double>(50, 3.0)}) {
    auto rects = squarify(sizes, bounds);
    ASSERT_EQ(rects.size(), sizes.size());
    const double total = std::accumulate(sizes.begin(), sizes.end(), 0.0);
    double area = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const auto& r = rects[i];
      // For the first list the total is 24 and the bounds area is 240000. So the first tile, of
      // size 6, must cover 60000 square units within 0.24.
      EXPECT_NEAR(r.w * r.h, sizes[i] / total * bounds.w * bounds.h, 1e-6 * bounds.w * bounds.h);
      EXPECT_GE(r.x, bounds.x - 1e-9);
      EXPECT_GE(r.y, bounds.y - 1e-9);
      EXPECT_LE(r.x + r.w, bounds.x + bounds.w + 1e-6);
      EXPECT_LE(r.y + r.h, bounds.y + bounds.h + 1e-6);
      area += r.w * r.h;
      for (std::size_t j = 0; j < i; ++j) {  // no two tiles overlap
        const auto& o = rects[j];
        // dx and dy are the overlap lengths along each axis. Tiles that only share an edge give
        // zero, which the 1e-6 margin allows.
        double dx = std::min(r.x + r.w, o.x + o.w) - std::max(r.x, o.x);
        double dy = std::min(r.y + r.h, o.y + o.h) - std::max(r.y, o.y);
        EXPECT_FALSE(dx > 1e-6 && dy > 1e-6) << i << " overlaps " << j;
      }
    }
    EXPECT_NEAR(area, bounds.w * bounds.h, 1e-6 * bounds.w * bounds.h);
  }
  // Equal sizes in a square give square-ish tiles.
  auto rects = squarify(std::vector<double>(4, 1.0), TreemapRect{0, 0, 100, 100});
  // Four equal tiles in a 100 by 100 square each have area 2500, so an aspect ratio within 1
  // percent of one means about 50 by 50.
  for (const auto& r : rects) EXPECT_NEAR(r.w / r.h, 1.0, 0.01);
}

TEST(Treemap, SvgIsWellFormedWithEscapedNamesTooltipsAndKinds) {
  auto root = std::make_shared<DiskFileTreeNode>("/data", 3000, DiskUsageFolderType::browsable, true);
  std::vector<std::shared_ptr<DiskFileTreeNode>> children = {
      std::make_shared<DiskFileTreeNode>("/data/a<b>&\"c\".jpg", 2000, DiskUsageFileType::normal, false),
      std::make_shared<DiskFileTreeNode>(std::string("/data/bad\xff\x01name.zip"), 1000, DiskUsageFileType::normal, false),
      std::make_shared<DiskFileTreeNode>("/data/empty", 0, DiskUsageFileType::normal, false)};
  root->adopt(std::move(children));
  std::string svg = renderTreemapSvg(*root, TreemapOptions{400, 300});
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  // The name's <, >, & and quotes must be entity-escaped, and the tooltip must go on to a new line
  // after the path, written as &#10;.
  EXPECT_NE(svg.find("<title>/data/a&lt;b&gt;&amp;&quot;c&quot;.jpg&#10;"), std::string::npos);
  EXPECT_NE(svg.find("bad\uFFFD\uFFFDname.zip"), std::string::npos);  // invalid byte and control character
  EXPECT_EQ(svg.find("/data/empty"), std::string::npos);              // nothing to draw
  EXPECT_NE(svg.find("#f28e2b"), std::string::npos);                  // the image colour
  EXPECT_NE(svg.find("#4e79a7"), std::string::npos);                  // the archive colour
  EXPECT_EQ(svg.find("href"), std::string::npos);                     // nothing linked or fetched
  EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);  // a document of its own
  TreemapOptions inlined{400, 300};
  inlined.standalone = false;
  std::string html = renderTreemapHtml(*root, TreemapOptions{400, 300});
  // With standalone off, the SVG is rendered for embedding, and the HTML page must contain exactly
  // that text.
  EXPECT_NE(html.find(renderTreemapSvg(*root, inlined)), std::string::npos);
  EXPECT_NE(html.find("<script>"), std::string::npos);
  // The page must load nothing from outside itself.
  for (const char* outside : {"src=", "http://", "https://"}) EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST(Treemap, KindsFollowTypeAndName) {
  struct Case {
    std::string path;
    DiskUsageNodeType type;
    std::string_view kind;
  };
  // An upper-case extension still counts, a versioned .so name and a file under /usr/bin are
  // binaries, and names with no extension or only a leading dot are other.
  for (const auto& c : {Case{"/x/Photo.JPG", DiskUsageFileType::normal, "image"},
                        Case{"/x/libz.so.1.3", DiskUsageFileType::normal, "binary"},
                        Case{"/usr/bin/gdb", DiskUsageFileType::normal, "binary"},
                        Case{"/x/README", DiskUsageFileType::normal, "other"},
                        Case{"/x/.hidden", DiskUsageFileType::normal, "other"},
                        Case{"/x/link", DiskUsageFileType::symbolic, "symlink"},
                        Case{"/x/Tool.app", DiskUsageFolderType::bundle, "bundle"},
                        Case{"/x/dir", DiskUsageFolderType::browsable, "folder"}}) {
    DiskFileTreeNode node(c.path, 1, c.type, false);
    EXPECT_EQ(treemapKind(node), c.kind) << c.path;
  }
}
