/*
 * Turns a measured disk-usage tree into the `usage` command's table or JSON. Both outputs walk
 * down from the root, taking at each folder its largest children in size order (ties broken by
 * path), and stop at the view's depth; the table keeps `view.top` children per folder and the JSON
 * keeps `view.jsonTop`. Before any rows are added, the table counts the entries under every read
 * folder in one pass over the whole tree. Both public renderers dereference `usage.tree`, so they
 * need a measurement that has a tree.
 */
#include "cli/support/usage_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "cli/support/listing.h"
#include "cli/support/size_format.h"
#include "cli/support/table.h"

namespace tw::cli {
namespace {

using NodePtr = std::shared_ptr<DiskUsageTreeNode>;

// Works on a copy of the child list. A node with no child list (a file, or a folder measured as a
// leaf) gives an empty result.
std::vector<NodePtr> largestChildren(const DiskUsageTreeNode& node, std::size_t limit) {
  auto children = node.children();
  if (!children) return {};
  auto list = std::move(*children);
  // The path tiebreak gives equal sizes a fixed order, so rows do not move between runs.
  std::stable_sort(list.begin(), list.end(), [](const NodePtr& a, const NodePtr& b) {
    return a->size() != b->size() ? a->size() > b->size() : a->path() < b->path();
  });
  // A limit of SIZE_MAX (the JSON default) keeps every child.
  if (list.size() > limit) list.resize(limit);
  return list;
}

// Entries below each folder, the folder itself not included.
using Counts = std::unordered_map<const DiskUsageTreeNode*, std::int64_t>;
// Returns the number of descendants of `node`. Only nodes with a child list get an entry in
// `counts`, so a leaf's ITEMS cell stays empty. Example: a folder holding two files and a
// subfolder of three files counts (1+0)+(1+0)+(1+3) = 6, and the subfolder counts 3.
std::int64_t countEntries(const NodePtr& node, Counts& counts) {
  std::int64_t count = 0;
  if (auto children = node->children()) {
    for (const auto& c : *children) count += 1 + countEntries(c, counts);
    counts[node.get()] = count;
  }
  return count;
}

std::string shareBar(double share, int width) {
  // The bar is measured in eighths of a cell, rounded to the nearest one. Example: share 0.33 at
  // width 20 gives 0.33*160+0.5 = 53.3, so 53 eighths: 6 full blocks, then the 5/8 block, then 13
  // spaces to fill 20 cells.
  int eighths = static_cast<int>(share * width * 8 + 0.5);
  static const char* partial[] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
  std::string bar;
  for (int i = 0; i < eighths / 8; ++i) bar += "\u2588";
  bar += partial[eighths % 8];
  // A partial block takes up a cell, so padding starts after it. A share of 1 gives exactly
  // `width` full blocks and no padding.
  int cells = eighths / 8 + (eighths % 8 ? 1 : 0);
  for (int i = cells; i < width; ++i) bar += " ";
  return bar;
}

// How a row names its entry: the last component, marked by kind ("Music/",
// "Editor.app/ (package)", "latest@"); `name` instead of the last component when given.
std::string nameOf(const DiskUsageTreeNode& node, std::string name = {}) {
  if (name.empty()) {
    std::string_view path = node.path();
    auto slash = path.rfind('/');
    name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  // The root "/" already ends in a slash and gets no kind mark.
  if (name == "/") return name;
  auto type = node.fileType();
  if (type && isFolderType(*type)) {
    auto kind = std::get<DiskUsageFolderType>(*type);
    name += kind == DiskUsageFolderType::bundle ? "/ (package)" : kind == DiskUsageFolderType::ignored ? "/ (skipped)" : "/";
  } else if (type && std::get<DiskUsageFileType>(*type) == DiskUsageFileType::symbolic) {
    name += "@";
  } else if (struct stat st {}; ::lstat(node.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    name += "/ (estimated: too many entries to read)";  // a folder measured as a leaf
  }
  return name;
}

void addRows(Table& table, const DiskUsageTreeNode& node, int level, const UsageView& view, const Counts& counts) {
  // Clamped to 1 so that an empty folder does not divide by zero; its children then show 0.0%.
  const double parentSize = static_cast<double>(std::max<std::int64_t>(node.size(), 1));
  for (const auto& c : largestChildren(node, view.top)) {
    double share = static_cast<double>(c->size()) / parentSize;
    auto count = counts.find(c.get());
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", share * 100);
    table.addRow({formatSize(c->size()), shareBar(share, 20) + " " + percent,
                  count == counts.end() ? "" : std::to_string(count->second),
                  std::string(static_cast<std::size_t>(2 * level), ' ') + nameOf(*c)});
    // With the default depth of 1, only the root's children are listed. Each deeper level is
    // indented by two more spaces.
    if (level + 1 < view.depth) addRows(table, *c, level + 1, view, counts);
  }
}

Json toJson(const DiskUsageTreeNode& node, int level, const UsageView& view) {
  Json item = itemJSON(node.path(), node.size(), itemTypeOfNode(node));
  auto type = node.fileType();
  if (type && isFolderType(*type) && std::get<DiskUsageFolderType>(*type) == DiskUsageFolderType::ignored) {
    item["skipped"] = true;  // not read, not counted
  } else if (item["type"] == "folder" && !node.children()) {
    item["estimated"] = true;  // too many entries to read: estimated from their count
  }
  // Children are added only down to `view.depth`. Below that, a folder appears without a
  // "children" key.
  if (level < view.depth && node.children()) {
    Json children = Json::array();
    for (const auto& c : largestChildren(node, view.jsonTop)) children.push_back(toJson(*c, level + 1, view));
    item["children"] = std::move(children);
  }
  return item;
}

}  // namespace

// A node with no file type counts as a file. An ignored folder is reported as "other", not as
// "folder".
std::string itemTypeOfNode(const DiskUsageTreeNode& node) {
  auto type = node.fileType();
  if (!type) return "file";
  if (isFolderType(*type)) {
    auto kind = std::get<DiskUsageFolderType>(*type);
    return kind == DiskUsageFolderType::bundle ? "package" : kind == DiskUsageFolderType::ignored ? "other" : "folder";
  }
  switch (std::get<DiskUsageFileType>(*type)) {
    case DiskUsageFileType::symbolic: return "link";
    case DiskUsageFileType::special: return "other";
    case DiskUsageFileType::normal: break;
  }
  // A node typed as a normal file can still be a folder on disk that was measured as a leaf, so
  // the disk is checked to tell the two apart.
  struct stat st {};
  return ::lstat(node.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "folder" : "file";
}

std::string renderUsageTable(const UsageMeasurement& usage, const PathDisplay& display, const UsageView& view) {
  const DiskUsageTreeNode& root = *usage.tree;
  Counts counts;
  // The counts must be filled in before `addRows` reads them. The root's own count becomes the
  // footer's ITEMS total.
  std::int64_t entries = countEntries(usage.tree, counts);
  Table table({{"SIZE", Align::right}, {"SHARE", Align::left}, {"ITEMS", Align::right}, {"NAME", Align::left, Elide::end}});
  addRows(table, root, 0, view, counts);
  table.addFooter({formatSize(root.size()), std::to_string(root.size()) + " bytes", std::to_string(entries),
                   nameOf(root, display.show(root.path())) + (usage.complete() ? "" : "  (incomplete)")});
  return table.render();
}

Json usageJSON(const UsageMeasurement& usage, const UsageView& view) {
  Json tree = toJson(*usage.tree, 0, view);
  // A complete measurement adds none of these keys, so their absence means the tree is whole.
  if (!usage.complete()) {
    tree["complete"] = false;
    tree["unreadable"] = unreadableJSON(usage.unreadable);
    if (usage.timedOut) tree["timedOut"] = true;
  }
  return tree;
}

}  // namespace tw::cli
