/*
 * Draws a disk-usage tree as a squarified treemap in SVG, optionally wrapped in an HTML page with
 * a hover script. SvgWriter keeps a priority queue of pending nodes ordered by tile area. A popped
 * node with sized children becomes a framed folder whose inner rectangle squarify divides among
 * them; a node without such children becomes a coloured leaf. treemapKind picks a leaf's colour
 * from its file type, path and extension, fitLabel cuts labels to the tile width, and xmlText
 * escapes all text written into the markup. renderTreemapHtml renders the same SVG without its
 * namespace attribute, inside a page with a title, style sheet and hover script.
 */
#include "cli/support/treemap.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <queue>
#include <unordered_map>

#include "cli/support/size_format.h"

namespace tw::cli {
namespace {

// Pixel strips above and below the tree area; the picture's full height is options.height plus
// both.
constexpr double kTitleHeight = 26;
constexpr double kLegendHeight = 26;
constexpr double kHeaderHeight = 15;  // a folder's name strip
// Used to estimate how many code points fit in a label or legend entry.
constexpr double kCharWidth = 6.4;    // rough width of one character at the label size

struct KindStyle {
  std::string_view kind;
  std::string_view colour;
  std::string_view label;
};

// Gives the legend order and the leaf colour for each kind. For a kind not listed here, such as
// "folder", colourOf returns the same colour string as the "other" entry.
constexpr KindStyle kStyles[] = {
    {"image", "#f28e2b", "images"},       {"video", "#e15759", "video"},      {"audio", "#b07aa1", "audio"},
    {"archive", "#4e79a7", "archives"},   {"code", "#59a14f", "code & text"}, {"document", "#edc948", "documents"},
    {"binary", "#76b7b2", "programs & libraries"}, {"other", "#bab0ac", "other files"},
    {"bundle", "#8cd17d", "packages"},    {"symlink", "#ff9da7", "links"},    {"special", "#9c755f", "special"},
};

// Folder frames cycle through these by depth; depth 5 uses index 1, like depth 1.
constexpr std::string_view kFolderShades[] = {"#2e3440", "#3b4252", "#434c5e", "#4c566a"};

std::string_view colourOf(std::string_view kind) {
  for (const auto& s : kStyles) {
    if (s.kind == kind) return s.colour;
  }
  return "#bab0ac";
}

// Built once on first call, with keys that are lowercase extensions without the dot. emplace keeps
// the first kind added for any extension listed twice.
const std::unordered_map<std::string_view, std::string_view>& extensionKinds() {
  static const std::unordered_map<std::string_view, std::string_view> table = [] {
    std::unordered_map<std::string_view, std::string_view> t;
    auto add = [&](std::string_view kind, std::initializer_list<std::string_view> extensions) {
      for (auto e : extensions) t.emplace(e, kind);
    };
    add("image", {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "svg", "ico", "raw",
                  "cr2", "nef", "dng", "psd", "xcf"});
    add("video", {"mp4", "mkv", "mov", "avi", "webm", "m4v", "mpg", "mpeg", "wmv", "flv", "3gp"});
    add("audio", {"mp3", "flac", "wav", "ogg", "oga", "opus", "m4a", "aac", "wma", "aiff", "mid"});
    add("archive", {"zip", "gz", "tgz", "bz2", "xz", "zst", "7z", "rar", "tar", "lz", "lzma", "deb", "rpm", "iso",
                    "dmg", "img", "qcow2", "vmdk", "vdi", "jar", "whl", "apk", "pack"});
    add("code", {"c", "h", "cc", "cpp", "hpp", "cxx", "py", "js", "ts", "go", "rs", "java", "kt", "rb", "pl", "php",
                 "sh", "swift", "m", "mm", "cs", "lua", "txt", "md", "rst", "json", "xml", "yaml", "yml", "toml",
                 "ini", "conf", "cfg", "csv", "log", "html", "htm", "css", "sql", "tex", "mo", "po"});
    add("document", {"pdf", "doc", "docx", "odt", "xls", "xlsx", "ods", "ppt", "pptx", "odp", "rtf", "epub",
                     "pages", "numbers", "key", "ps"});
    add("binary", {"so", "o", "a", "dll", "exe", "bin", "dylib", "pyc", "class", "dat", "db", "sqlite", "idx",
                   "ko", "wasm", "elc"});
    return t;
  }();
  return table;
}

// Drops one trailing slash before taking the text after the last '/'. So "/a/b/" gives "b", "/"
// stays "/", and a name without a slash is returned whole.
std::string_view lastComponent(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Worst aspect ratio of a strip of tiles laid along a side of length `side`, where values are
// areas. With s = rowSum, the largest tile scores side²·max/s² and the smallest s²/(side²·min).
// The result is at least 1 and grows as tiles get less square.
double worst(double rowSum, double rowMin, double rowMax, double side) {
  double s2 = rowSum * rowSum;
  double w2 = side * side;
  return std::max(w2 * rowMax / s2, s2 / (w2 * rowMin));
}

// Cuts `text` to what fits in `width` pixels, with an ellipsis when cut.
std::string fitLabel(std::string_view text, double width) {
  // Allows 6 pixels of padding. A 50-pixel tile gives (50 − 6) / 6.4 = 6.875, so 6 code points.
  auto fits = static_cast<std::size_t>(std::max(0.0, (width - 6) / kCharWidth));
  // Fewer than three code points would show almost nothing, so no label is drawn.
  if (fits < 3) return {};
  // Counts code points, so a cut never splits a character.
  std::size_t points = 0, i = 0;
  // The first pass stops at the lead byte of code point fits + 1. Reaching the end means the whole
  // text fits.
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (points == fits) break;
      ++points;
    }
  }
  if (i >= text.size()) return std::string(text);
  std::size_t keep = 0;
  points = 0;
  // The second pass finds the byte offset of code point number fits, so fits − 1 points plus the
  // ellipsis fill fits columns. With fits 6, "holiday.mov" becomes "holid…".
  for (std::size_t j = 0; j < text.size(); ++j) {
    if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
      if (points == fits - 1) {
        keep = j;
        break;
      }
      ++points;
    }
  }
  return std::string(text.substr(0, keep)) + "\u2026";
}

// One queued tile. `area` orders the queue, `rect` is where the node goes and `depth` picks its
// folder shade. Because operator< compares areas, std::priority_queue pops the largest first.
struct Pending {
  double area;
  const DiskUsageTreeNode* node;
  std::shared_ptr<DiskUsageTreeNode> hold;  // keeps children made by children() alive
  TreemapRect rect;
  int depth;
  bool operator<(const Pending& other) const { return area < other.area; }
};

class SvgWriter {
 public:
  explicit SvgWriter(const TreemapOptions& options) : _options(options) {}

  // Writes the title strip, the tree area and the legend strip from top to bottom, then hands back
  // the buffer by move.
  std::string render(const DiskUsageTreeNode& root) {
    const double width = _options.width;
    const double height = _options.height + kTitleHeight + kLegendHeight;
    // Argument {2} adds the namespace attribute only for a standalone document.
    _out += fmt::format(
        "<svg{2} width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
        "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"11\">\n",
        width, height, _options.standalone ? " xmlns=\"http://www.w3.org/2000/svg\"" : "");
    _out += "<rect width=\"100%\" height=\"100%\" fill=\"#1e222a\"/>\n";
    _out += fmt::format("<text x=\"8\" y=\"18\" font-size=\"14\" font-weight=\"bold\" fill=\"#eceff4\">{} \u2014 {}</text>\n",
                        xmlText(shown(root.path())), xmlText(formatSize(root.size())));
    drawTree(root, TreemapRect{0, kTitleHeight, width, static_cast<double>(_options.height)});
    drawLegend(kTitleHeight + _options.height, width);
    _out += "</svg>\n";
    return std::move(_out);
  }

 private:
  std::string shown(std::string_view path) const {
    return _options.displayPath ? _options.displayPath(path) : std::string(path);
  }

  void drawTree(const DiskUsageTreeNode& root, const TreemapRect& bounds) {
    // Largest areas first: a folder is drawn before what is inside it, and when the
    // tile budget runs out it is the smallest tiles that are left out.
    std::priority_queue<Pending> queue;
    // The root enters at depth 0, so drawFolder gives it no name strip; the title line above shows
    // its path.
    queue.push({bounds.w * bounds.h, &root, nullptr, bounds, 0});
    std::size_t tiles = 0;
    // Every popped node counts as one tile, folders included, so maxTiles bounds folders and
    // leaves together.
    while (!queue.empty() && tiles < _options.maxTiles) {
      Pending item = queue.top();
      queue.pop();
      ++tiles;
      const DiskUsageTreeNode& node = *item.node;
      auto children = node.children();
      std::vector<std::shared_ptr<DiskUsageTreeNode>> sized;
      if (children) {
        for (auto& c : *children) {
          if (c->size() > 0) sized.push_back(c);
        }
      }
      // Zero-sized children are left out. A node with none left, such as a file or an empty
      // folder, is drawn as a leaf.
      if (sized.empty()) {
        drawLeaf(node, item.rect);
        continue;
      }
      TreemapRect inner = drawFolder(node, item.rect, item.depth);
      // drawFolder returns the area inside its frame and name strip; if that is under 2 pixels
      // either way, the branch ends.
      if (inner.w < 2 || inner.h < 2) continue;
      // squarify expects the largest first. stable_sort keeps equal sizes in their tree order, so
      // the layout is repeatable.
      std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a->size() > b->size(); });
      std::vector<double> sizes;
      sizes.reserve(sized.size());
      for (auto& c : sized) sizes.push_back(static_cast<double>(c->size()));
      auto rects = squarify(sizes, inner);
      for (std::size_t i = 0; i < rects.size(); ++i) {
        double area = rects[i].w * rects[i].h;
        if (area < _options.minTileArea) break;  // the rest are smaller still
        queue.push({area, sized[i].get(), sized[i], rects[i], item.depth + 1});
      }
    }
  }

  // Each tile is its own group, and its <title> is the tooltip: the path, &#10; as a line break,
  // the formatted size and the exact byte count. The caller's extra attributes are inserted as
  // given, without escaping.
  void openGroup(const DiskUsageTreeNode& node) {
    _out += fmt::format("<g{}><title>{}&#10;{} ({} bytes)</title>",
                        _options.tileAttributes ? _options.tileAttributes(node) : std::string(),
                        xmlText(shown(node.path())), xmlText(formatSize(node.size())), node.size());
  }

  TreemapRect drawFolder(const DiskUsageTreeNode& node, const TreemapRect& r, int depth) {
    openGroup(node);
    auto shade = kFolderShades[static_cast<std::size_t>(depth) % std::size(kFolderShades)];
    _out += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" stroke=\"#1e222a\" stroke-width=\"0.6\"/>",
                        r.x, r.y, r.w, r.h, shade);
    // A 1.5-pixel inset on each side keeps child tiles inside the frame's stroke.
    TreemapRect inner{r.x + 1.5, r.y + 1.5, r.w - 3, r.h - 3};
    // Only nested folders taller than two strips and wider than 40 pixels get a name strip. Other
    // folders give all their inner area to their children.
    if (depth > 0 && r.h > 2 * kHeaderHeight && r.w > 40) {
      std::string label = fitLabel(std::string(lastComponent(node.path())) + "  " + formatSize(node.size()), r.w);
      if (!label.empty()) {
        _out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"#eceff4\" font-weight=\"bold\">{}</text>", r.x + 4,
                            r.y + 11.5, xmlText(label));
      }
      // The strip replaces the top inset, so children start 15 pixels below the frame's top.
      inner.y += kHeaderHeight - 1.5;
      inner.h -= kHeaderHeight - 1.5;
    }
    _out += "</g>\n";
    return inner;
  }

  void drawLeaf(const DiskUsageTreeNode& node, const TreemapRect& r) {
    openGroup(node);
    _out += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" stroke=\"#1e222a\" stroke-width=\"0.5\"/>",
                        r.x, r.y, r.w, r.h, colourOf(treemapKind(node)));
    // Labels only on tiles wider than 50 and taller than 14 pixels, with a second size line when
    // taller than 28.
    if (r.w > 50 && r.h > 14) {
      std::string label = fitLabel(lastComponent(node.path()), r.w);
      if (!label.empty()) {
        _out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"#1e222a\">{}</text>", r.x + 3, r.y + 11.5,
                            xmlText(label));
      }
      if (r.h > 28) {
        std::string size = fitLabel(formatSize(node.size()), r.w);
        _out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"#1e222a\" opacity=\"0.75\">{}</text>", r.x + 3,
                            r.y + 24, xmlText(size));
      }
    }
    _out += "</g>\n";
  }

  // Entries run left to right from x = 8, each taking 34 pixels plus its label's estimated width.
  // An entry that would pass the right edge is skipped, and a later, shorter one may still be
  // drawn.
  void drawLegend(double top, double width) {
    double x = 8;
    const double y = top + 8;
    auto swatch = [&](std::string_view colour, std::string_view label) {
      double w = 14 + 6 + static_cast<double>(label.size()) * kCharWidth + 14;
      if (x + w > width) return;
      _out += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"12\" height=\"12\" fill=\"{}\"/>", x, y, colour);
      _out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"#d8dee9\">{}</text>\n", x + 17, y + 10, xmlText(label));
      x += w;
    };
    // Folders are shown in the shade that depth-1 folders get.
    swatch(kFolderShades[1], "folders");
    for (const auto& s : kStyles) swatch(s.colour, s.label);
  }

  // Held by reference, so the options must outlive the writer; renderTreemapSvg uses the writer
  // within one call.
  const TreemapOptions& _options;
  std::string _out;
};

}  // namespace

// Scales sizes to pixel areas, then repeatedly fills a strip along the shorter side of the free
// rectangle. The strip is a column on the left when the free area is wider, and a row along the
// top otherwise. Its thickness is its area divided by the side it lies on, and the free rectangle
// shrinks by that much.
std::vector<TreemapRect> squarify(const std::vector<double>& sizes, const TreemapRect& bounds) {
  std::vector<TreemapRect> rects(sizes.size());
  double total = 0;
  for (double s : sizes) total += s;
  // Empty or zero-total sizes, or empty bounds, give rectangles that are all zero.
  if (sizes.empty() || total <= 0 || bounds.w <= 0 || bounds.h <= 0) return rects;
  const double scale = bounds.w * bounds.h / total;
  TreemapRect free = bounds;
  std::size_t i = 0;
  while (i < sizes.size()) {
    const double side = std::min(free.w, free.h);
    // Grow the row while that makes its worst aspect ratio no worse.
    std::size_t end = i + 1;
    double rowSum = sizes[i] * scale, rowMin = rowSum, rowMax = rowSum;
    while (end < sizes.size()) {
      double a = sizes[end] * scale;
      // Example: bounds 100×50 with sizes 3 and 1 give areas 3750 and 1250. The first tile alone
      // scores 1.5 and with the second 8, so the first fills a 75×50 column and the second the
      // remaining 25×50.
      if (worst(rowSum + a, std::min(rowMin, a), std::max(rowMax, a), side) > worst(rowSum, rowMin, rowMax, side)) {
        break;
      }
      rowSum += a;
      rowMin = std::min(rowMin, a);
      rowMax = std::max(rowMax, a);
      ++end;
    }
    if (end == sizes.size()) rowSum = free.w * free.h;  // the last row takes what is left, exactly
    if (free.w >= free.h) {
      // A column on the left.
      double columnWidth = free.h > 0 ? rowSum / free.h : 0;
      double y = free.y;
      for (std::size_t k = i; k < end; ++k) {
        // The last tile of the last strip runs to the free edge, so rounding leaves no gap or
        // overshoot at the far side.
        double h = end == sizes.size() && k + 1 == end ? free.y + free.h - y : sizes[k] * scale / columnWidth;
        rects[k] = {free.x, y, columnWidth, h};
        y += h;
      }
      free.x += columnWidth;
      free.w -= columnWidth;
    } else {
      // A row along the top.
      double rowHeight = free.w > 0 ? rowSum / free.w : 0;
      double x = free.x;
      for (std::size_t k = i; k < end; ++k) {
        double w = end == sizes.size() && k + 1 == end ? free.x + free.w - x : sizes[k] * scale / rowHeight;
        rects[k] = {x, free.y, w, rowHeight};
        x += w;
      }
      free.y += rowHeight;
      free.h -= rowHeight;
    }
    i = end;
  }
  return rects;
}

std::string_view treemapKind(const DiskUsageTreeNode& node) {
  auto type = node.fileType();
  // A node with no type is "other", folders become "folder" or "bundle", and symlinks and special
  // files get their own kinds. Only regular files go on to the name rules.
  if (!type) return "other";
  if (auto folder = std::get_if<DiskUsageFolderType>(&*type)) {
    return *folder == DiskUsageFolderType::bundle ? "bundle" : "folder";
  }
  switch (std::get<DiskUsageFileType>(*type)) {
    case DiskUsageFileType::symbolic: return "symlink";
    case DiskUsageFileType::special: return "special";
    case DiskUsageFileType::normal: break;
  }
  std::string_view name = lastComponent(node.path());
  // Versioned libraries ("libz.so.1.3") and the programs of bin folders.
  if (name.find(".so.") != std::string_view::npos) return "binary";
  // The path up to the name, for example "/usr/bin/" for "/usr/bin/ls".
  std::string_view folder = std::string_view(node.path()).substr(0, node.path().size() - name.size());
  if (folder.ends_with("/bin/") || folder.ends_with("/sbin/") || folder.ends_with("/libexec/")) return "binary";
  auto dot = name.rfind('.');
  // No dot, or only a leading dot as in ".profile", means there is no extension.
  if (dot == std::string_view::npos || dot == 0) return "other";
  std::string extension(name.substr(dot + 1));
  // Lowercased so "IMG.JPG" matches "jpg".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = extensionKinds().find(extension);
  return it == extensionKinds().end() ? "other" : it->second;
}

std::string xmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // ASCII controls and DEL become U+FFFD, since XML 1.0 does not allow most of them as
        // characters.
        default: out += (c < 0x20 || c == 0x7F) ? std::string("\uFFFD") : std::string(1, static_cast<char>(c)); break;
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence passes through; anything else becomes U+FFFD.
    std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length == 3) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
    }
    if (valid && length == 4) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\uFFFD";
      // Only the bad byte is replaced; the next byte is examined as a possible start of a new
      // sequence.
      ++i;
    }
  }
  return out;
}

std::string renderTreemapSvg(const DiskUsageTreeNode& root, const TreemapOptions& options) {
  return SvgWriter(options).render(root);
}

std::string_view treemapPageStyle() {
  return "body{margin:0;background:#1e222a;color:#eceff4;font:13px 'DejaVu Sans',Helvetica,Arial,sans-serif}\n"
         "#details{position:sticky;top:0;padding:6px 10px;background:#2e3440;border-bottom:1px solid #4c566a;"
         "white-space:pre;overflow:hidden;text-overflow:ellipsis;min-height:1.3em}\n"
         "svg g:hover>rect{stroke:#ffffff;stroke-width:2}\n";
}

// On pointer movement, finds the group under the pointer and puts its tooltip text into #details.
// JavaScript's replace with a string changes only the first line break, turning it into a dash
// separator.
std::string_view treemapHoverScript() {
  return "(function(){\n"
         "  var details=document.getElementById('details');\n"
         "  document.querySelector('svg').addEventListener('mousemove',function(e){\n"
         "    var g=e.target.closest('g'); if(!g) return;\n"
         "    var t=g.querySelector('title'); if(t) details.textContent=t.textContent.replace('\\n','  \\u2014  ');\n"
         "  });\n"
         "})();\n";
}

std::string renderTreemapHtml(const DiskUsageTreeNode& root, const TreemapOptions& options) {
  // Works on a copy, so the caller's options stay unchanged while the inline SVG drops its
  // namespace attribute.
  TreemapOptions inlined = options;
  inlined.standalone = false;
  std::string svg = renderTreemapSvg(root, inlined);
  std::string html;
  html.reserve(svg.size() + 2048);
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Disk usage of ";
  // The page title shows the same display path as the SVG title, escaped.
  html += xmlText(options.displayPath ? options.displayPath(root.path()) : root.path());
  html += "</title>\n<style>\n";
  html += treemapPageStyle();
  html += "</style>\n</head>\n<body>\n<div id=\"details\">Point at a tile to see its path and size.</div>\n";
  html += svg;
  html += "<script>\n";
  html += treemapHoverScript();
  html += "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace tw::cli
