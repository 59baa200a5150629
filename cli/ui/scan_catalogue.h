// What one scan offers on the page of `tidewell ui`: every item the scan found, under
// a number that only this scan gives out, with its category, size, owner and the
// reason it is offered; the duplicate and similar-image groups, the applications with
// their files, and the nodes of the disk-usage tree. The page names items by these
// numbers; the server maps them back to the paths found here and to nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/support/full_scan.h"
#include "cli/support/json_output.h"
#include "cli/support/scan_report.h"

namespace tw::cli::ui {

enum class ItemState { present, trashed, removed };

struct CatalogueItem {
  std::string path;  // absolute, raw bytes, as the finder reported it
  std::int64_t size = 0;
  std::string category;  // the key of its report category
  std::string owner;     // the application it belongs to, or the account owning the file
  std::string reason;    // why it is offered
  std::string type;      // "file", "folder", "package", "link", "application", "other"
  int group = -1;        // its duplicate or similar group, or its application
  bool needsHelper = false;  // its folder is not writable by us: only the helper can remove it
  ItemState state = ItemState::present;
};

struct CatalogueGroup {
  std::string category;  // "duplicates", "similarImages" or "applications"
  std::string title;     // the application's name; empty for groups of copies
  std::string detail;    // the application's identifier
  std::vector<std::uint32_t> items;
};

class ScanCatalogue {
 public:
  ScanCatalogue(const FullScan& scan, ScanReport report, std::uint32_t number);

  std::uint32_t number() const { return _number; }
  const std::vector<CatalogueItem>& items() const { return _items; }
  const CatalogueItem* item(std::uint32_t id) const { return id < _items.size() ? &_items[id] : nullptr; }
  const std::vector<CatalogueGroup>& groups() const { return _groups; }
  const ScanReport& report() const { return _report; }

  // Marks every item at `path` or inside it.
  void setState(const std::string& path, ItemState state);

  // Why removing `ids` is refused, if it is: every copy of a duplicate group would go.
  std::optional<std::string> refusal(const std::vector<std::uint32_t>& ids) const;

  // Everything the page shows, items still present counted in the categories.
  Json toJSON() const;

  // The disk-usage node `id` (0 is the top), if the scan measured one.
  std::shared_ptr<DiskUsageTreeNode> node(std::uint32_t id) const;
  // {"id", "path", "size", "parent", "children": [{"id", "name", "size", "folder"}]}, the
  // children largest first.
  Json nodeJSON(std::uint32_t id) const;
  // The treemap of node `id` as an SVG picture for the page: each tile carries its
  // node's number, the tiles of items removed or sent to the Trash are marked.
  std::optional<std::string> treemap(std::uint32_t id, int width, int height) const;

 private:
  std::uint32_t add(CatalogueItem item);
  // What the present items of the reclaimable categories free, each path once and
  // nothing inside a counted folder again; `kept` are the copies that stay.
  std::int64_t reclaimableBytes(const std::set<std::uint32_t>& kept) const;
  void indexUsage();

  std::uint32_t _number;
  ScanReport _report;
  std::vector<CatalogueItem> _items;
  std::vector<CatalogueGroup> _groups;
  std::vector<std::shared_ptr<DiskUsageTreeNode>> _nodes;
  std::unordered_map<const DiskUsageTreeNode*, std::uint32_t> _nodeIds;
  std::unordered_map<const DiskUsageTreeNode*, std::uint32_t> _parents;
  std::unordered_map<std::string, std::uint32_t> _nodeOfPath;
};

}  // namespace tw::cli::ui
