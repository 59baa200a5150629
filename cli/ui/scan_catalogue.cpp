/*
 * Flattens one full scan into the numbered items and groups that the `tidewell ui` page selects
 * from. It also indexes the scan's disk-usage tree so the page can browse it by node number. The
 * constructor adds items in a fixed order: junk, leftovers, duplicates, similar images, large
 * files, then applications. An item's id is its index in `_items`, and groups, `refusal` and JSON
 * entries all refer to items by that id. `setState` changes item states after cleaning or putting
 * back; `toJSON`, `reclaimableBytes`, `refusal` and `treemap` read those states to count only what
 * is present and to mark what is gone.
 */
#include "cli/ui/scan_catalogue.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "cli/support/duplicate_groups.h"
#include "cli/support/table.h"
#include "cli/support/treemap.h"
#include "platform/byte_count_formatter.h"

namespace tw::cli::ui {
namespace {

// A saturating addition for non-negative sizes. Example: a total of INT64_MAX-5 plus 10 stays at
// INT64_MAX instead of overflowing.
std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

bool within(const std::string& path, const std::string& folder) {
  // True only at a path-component boundary: "/a/b" and "/a" are within "/a", but "/ab" is not.
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  // A path without a slash, or with only a leading one such as "/x", gives "/".
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string accountName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  // When the lookup fails or the name does not fit the buffer, the numeric uid is shown instead.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

// The account that owns the item (links not followed), and whether we may take it out
// of its folder ourselves: that needs write and search rights on the folder, and on a
// sticky folder ownership of the item or the folder.
struct Ownership {
  std::string account;
  bool needsHelper = false;
};

Ownership ownershipOf(const std::string& path) {
  Ownership result;
  struct stat item {}, folder {};
  // An item that cannot be stat'ed keeps an empty account and is not marked as needing the helper.
  if (::lstat(path.c_str(), &item) != 0) return result;
  result.account = accountName(item.st_uid);
  const std::string parent = folderOf(path);
  if (::stat(parent.c_str(), &folder) != 0) return result;
  // AT_EACCESS checks with the effective ids, the same ids that `geteuid` returns below.
  const bool mayWrite = ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const uid_t me = ::geteuid();
  // Running as root (euid 0) is never blocked by the sticky bit.
  const bool sticky = (folder.st_mode & S_ISVTX) != 0 && me != 0 && item.st_uid != me && folder.st_uid != me;
  result.needsHelper = !mayWrite || sticky;
  return result;
}

std::string kindText(const AppFileKind& kind) {
  switch (kind.kind()) {
    case AppFileKind::Case::log: return "log";
    case AppFileKind::Case::cache: return "cache";
    case AppFileKind::Case::container: return "container";
    case AppFileKind::Case::support: return "support files";
    case AppFileKind::Case::preference: return "preferences";
    case AppFileKind::Case::cookie: return "cookies";
    case AppFileKind::Case::library: return "library files";
    case AppFileKind::Case::loginItems: return "login item";
    case AppFileKind::Case::crashReports: return "crash reports";
    case AppFileKind::Case::plugins: return "plug-in";
    case AppFileKind::Case::shared: return "shared files";
    case AppFileKind::Case::preferencePanes: return "preference pane";
    case AppFileKind::Case::other: break;
  }
  // An "other" kind shows its own text, or "file" when that text is empty.
  return kind.otherText().empty() ? "file" : kind.otherText();
}

std::string plainReason(const std::string& category) {
  if (category == "systemCaches") return "a cache of the system, made again when needed";
  if (category == "systemLogs") return "a log of the system, kept only for diagnosis";
  if (category == "trash") return "already in the Trash";
  if (category == "diskImages") return "a disk image: once installed, its program no longer needs it";
  // Categories not listed here get an empty reason.
  return "";
}

}  // namespace

ScanCatalogue::ScanCatalogue(const FullScan& scan, ScanReport report, std::uint32_t number)
    : _number(number), _report(std::move(report)) {
  // The owner passed in (an application id, for example) replaces the account that owns the file.
  // Every item starts in the present state.
  auto plain = [&](const std::string& path, std::int64_t size, const std::string& category, std::string owner,
                   std::string reason, int group = -1) {
    Ownership ownership = ownershipOf(path);
    return add({path, size, category, owner.empty() ? ownership.account : std::move(owner), std::move(reason),
                itemTypeOf(path), group, ownership.needsHelper, ItemState::present});
  };

  // Junk, each category as the report counts it.
  for (const auto& key : junkCategories()) {
    // Purgeable space is not a set of paths, so it adds no items.
    if (key == "purgeable") continue;
    if (auto it = scan.junk.plain.find(key); it != scan.junk.plain.end()) {
      for (const auto& item : it->second) {
        // What an outside command frees (the journal, a snap's old revision) is cleaned
        // by `tidewell junk --clean`, never by removing its path from the page.
        if (!item.command.empty()) continue;
        plain(item.file.url().path(), item.file.size(), key, "", plainReason(key));
      }
    }
    if (auto it = scan.junk.groups.find(key); it != scan.junk.groups.end()) {
      for (const auto& group : it->second) {
        for (const auto& file : group.files) {
          // The owner column names the application.
          std::string reason = key == "internetCaches" ? "browser " + kindText(file.kind())
                               : key == "identifierJunk" ? kindText(file.kind()) + " of an application known only by its identifier"
                                                         : kindText(file.kind()) + " of an installed application";
          // The group id becomes the owner, so the owner column names the application.
          plain(file.url().path(), file.size(), key, group.id, std::move(reason));
        }
      }
    }
  }

  for (const auto& [id, files] : scan.apps->leftoverFiles) {
    for (const auto& file : files) {
      plain(file.url().path(), file.size(), "leftovers", id,
            kindText(file.kind()) + " left behind: the application is no longer installed");
    }
  }

  // Duplicates: every member, the first of each group the one kept unless the page
  // says otherwise.
  for (const auto& [key, groups, exact] :
       {std::tuple{std::string("duplicates"), &scan.duplicates.duplicates, true},
        std::tuple{std::string("similarImages"), &scan.duplicates.similar, false}}) {
    for (const auto& ranked : rankDuplicateGroups(*groups, exact)) {
      // The group number is taken before the push below, so it equals the index this group will
      // get in `_groups`.
      const int group = static_cast<int>(_groups.size());
      CatalogueGroup entry{key, "", ranked.heading, {}};
      // Example: a ranked group of 3 gives others = 2, and each member's reason mentions the 2
      // other copies.
      const std::size_t others = ranked.items.size() - 1;
      for (std::size_t i = 0; i < ranked.items.size(); ++i) {
        const auto& member = ranked.items[i];
        std::string reason = exact ? "identical to " + countText(others, "other copy", "other copies")
                                   : "looks like " + countText(others, "other image", "other images");
        // Size zero stands in when the member's size is unknown.
        entry.items.push_back(plain(member.path, member.size.value_or(0), key, "", std::move(reason), group));
      }
      _groups.push_back(std::move(entry));
    }
  }

  // Large files take the report's own wording of the largeFiles category (its detail) as their
  // reason, or "large" when the report has no such category.
  const std::string threshold = [&] {
    for (const auto& category : _report.categories) {
      if (category.key == "largeFiles") return category.detail;
    }
    return std::string("large");
  }();
  for (const auto& file : scan.large) plain(file.url().path(), file.size(), "largeFiles", "", threshold);

  // Applications: the bundles and their files, in the report's order (largest first).
  for (const auto& app : _report.apps) {
    // A linear search for this app's file set. The `break` below stops after the first match, so
    // an app id with no file set adds nothing.
    for (const auto& [id, set] : scan.apps->fileSets) {
      if (id != app.id) continue;
      const int group = static_cast<int>(_groups.size());
      CatalogueGroup entry{"applications", app.name, app.id, {}};
      for (const auto& bundle : set.apps) {
        entry.items.push_back(plain(bundle.url().path(), bundle.size(), "applications", app.id, "the application itself",
                                    group));
        // Relies on `plain` having just pushed this bundle, so `back()` is the bundle's item.
        _items.back().type = "application";
      }
      for (const auto& file : set.files) {
        entry.items.push_back(plain(file.url().path(), file.size(), "applications", app.id,
                                    "its " + kindText(file.kind()), group));
      }
      _groups.push_back(std::move(entry));
      break;
    }
  }
  // Indexing must run after `_report` is set, because it reads `_report.usage`.
  indexUsage();
}

std::uint32_t ScanCatalogue::add(CatalogueItem item) {
  _items.push_back(std::move(item));
  return static_cast<std::uint32_t>(_items.size() - 1);
}

void ScanCatalogue::indexUsage() {
  if (!_report.usage) return;
  // A depth-first walk with an explicit stack, so deep trees cannot overflow the call stack. The
  // root is popped first and gets node id 0.
  std::vector<std::shared_ptr<DiskUsageTreeNode>> pending{_report.usage};
  while (!pending.empty()) {
    auto node = std::move(pending.back());
    pending.pop_back();
    const auto id = static_cast<std::uint32_t>(_nodes.size());
    _nodeIds[node.get()] = id;
    // `emplace` keeps the first node for a path, so a repeated path keeps the id of the node met
    // first.
    _nodeOfPath.emplace(node->path(), id);
    if (auto children = node->children()) {
      for (auto& child : *children) {
        // The root gets no parent entry, which is how `nodeJSON` gives it a null parent.
        _parents[child.get()] = id;
        pending.push_back(child);
      }
    }
    _nodes.push_back(std::move(node));
  }
}

void ScanCatalogue::setState(const std::string& path, ItemState state) {
  for (auto& item : _items) {
    // Marks the path and everything under it. Example: trashing "/a" also marks "/a/b" and
    // "/a/b/c".
    if (within(item.path, path)) item.state = state;
  }
}

std::optional<std::string> ScanCatalogue::refusal(const std::vector<std::uint32_t>& ids) const {
  std::set<std::uint32_t> chosen(ids.begin(), ids.end());
  // Only exact duplicates are checked. Similar images may all be selected.
  for (const auto& group : _groups) {
    if (group.category != "duplicates") continue;
    std::size_t left = 0;
    for (auto id : group.items) {
      if (_items[id].state == ItemState::present && !chosen.count(id)) ++left;
    }
    // Example: a group of two present copies with both ids chosen leaves 0 present and unchosen,
    // so the request is refused with the group's first path.
    if (left == 0) {
      return "every copy of " + _report.display.show(_items[group.items.front()].path) +
             " would go: keep one copy of each group of duplicates";
    }
  }
  return std::nullopt;
}

Json ScanCatalogue::toJSON() const {
  const PathDisplay& display = _report.display;
  Json out = Json::object();
  out["scan"] = _number;
  out["where"] = display.root().empty() ? "this system" : display.root();
  // Without a root, home is shown as is; otherwise it is given the way a command-line argument
  // would name it.
  out["home"] = display.root().empty() ? display.home() : display.argument(display.home());

  Json items = Json::array();
  std::map<std::string, std::pair<std::size_t, std::int64_t>> present;  // per category
  for (std::size_t id = 0; id < _items.size(); ++id) {
    const auto& item = _items[id];
    Json entry = {{"id", id}, {"path", display.show(item.path)}, {"size", item.size}, {"category", item.category},
                  {"owner", item.owner}, {"why", item.reason}, {"type", item.type}, {"group", item.group},
                  {"helper", item.needsHelper},
                  {"state", item.state == ItemState::present ? "present"
                            : item.state == ItemState::trashed ? "trashed" : "removed"}};
    // Links an item to its disk-usage tile when a tree node has exactly the same path.
    if (auto node = _nodeOfPath.find(item.path); node != _nodeOfPath.end()) entry["node"] = node->second;
    if (item.state == ItemState::present) {
      auto& [count, bytes] = present[item.category];
      ++count;
      bytes = addSizes(bytes, item.size);
    }
    items.push_back(std::move(entry));
  }
  // Duplicates count what could go: every copy but one. (Similar images are no
  // copies: each counts, as in the report.)
  std::set<std::uint32_t> keptCopies;
  // The first present member of each group is the copy taken as kept. It is subtracted from the
  // category's count and size and excluded from the reclaimable total. Example: a group with 3
  // present copies of 10 bytes each counts 2 copies and 20 bytes.
  for (const auto& group : _groups) {
    if (group.category != "duplicates") continue;
    for (auto id : group.items) {
      if (_items[id].state != ItemState::present) continue;
      keptCopies.insert(id);
      auto& [count, bytes] = present[group.category];
      --count;
      bytes -= _items[id].size;
      break;
    }
  }
  // Applications are counted per group, not per item: an app still counts while any of its bundle
  // or files is present.
  std::size_t presentApps = 0;
  for (const auto& group : _groups) {
    if (group.category != "applications") continue;
    for (auto id : group.items) {
      if (_items[id].state == ItemState::present) {
        ++presentApps;
        break;
      }
    }
  }

  Json categories = Json::array();
  for (const auto& category : _report.categories) {
    // Categories with no present items read a zero pair from the map.
    auto [count, bytes] = present[category.key];
    if (category.key == "applications") count = presentApps;
    categories.push_back({{"key", category.key},
                          {"label", category.label},
                          {"reclaimable", category.reclaimable},
                          {"detail", category.detail},
                          {"count", count},
                          {"size", bytes},
                          {"found", category.count}});
  }
  Json groups = Json::array();
  for (const auto& group : _groups) {
    groups.push_back({{"category", group.category}, {"title", group.title}, {"detail", group.detail},
                      {"items", group.items}});
  }
  out["categories"] = std::move(categories);
  out["reclaimable"] = reclaimableBytes(keptCopies);
  out["items"] = std::move(items);
  out["groups"] = std::move(groups);

  Json biggest = Json::array();
  for (const auto& item : _report.biggestItems()) {
    biggest.push_back({{"path", display.show(item.path)}, {"size", item.size}, {"category", item.category}});
  }
  Json folders = Json::array();
  for (const auto& folder : _report.biggestFolders()) {
    folders.push_back({{"path", display.show(folder.path)}, {"size", folder.size}});
  }
  out["biggestItems"] = std::move(biggest);
  out["biggestFolders"] = std::move(folders);
  out["problems"] = _report.problems;
  // 0 is the root's node id, which the page can ask for; null when the scan has no usage tree.
  out["usage"] = _nodes.empty() ? Json(nullptr) : Json(0);
  return out;
}

// Sums the present items of reclaimable categories, leaving out the kept duplicate copies. A
// folder's size already includes what it holds, so items under a counted folder are skipped.
// Example: "/c", "/c/x" and "/d" add up to size(/c) + size(/d).
std::int64_t ScanCatalogue::reclaimableBytes(const std::set<std::uint32_t>& kept) const {
  std::set<std::string> reclaimable;
  for (const auto& category : _report.categories) {
    if (category.reclaimable) reclaimable.insert(category.key);
  }
  std::vector<const CatalogueItem*> chosen;
  for (std::uint32_t id = 0; id < _items.size(); ++id) {
    const auto& item = _items[id];
    if (item.state == ItemState::present && reclaimable.count(item.category) && !kept.count(id)) chosen.push_back(&item);
  }
  // In path order a folder comes right before what it holds: each counts once.
  std::sort(chosen.begin(), chosen.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
  std::int64_t total = 0;
  std::string open;
  for (const auto* item : chosen) {
    // `open` is the last item counted, and anything sorted after it that lies under it is skipped.
    if (!open.empty() && within(item->path, open)) continue;
    open = item->path;
    total = addSizes(total, item->size);
  }
  return total;
}

std::shared_ptr<DiskUsageTreeNode> ScanCatalogue::node(std::uint32_t id) const {
  // An unknown id gives null rather than throwing.
  return id < _nodes.size() ? _nodes[id] : nullptr;
}

Json ScanCatalogue::nodeJSON(std::uint32_t id) const {
  auto node = this->node(id);
  if (!node) return nullptr;
  Json out = {{"id", id}, {"path", _report.display.show(node->path())}, {"size", node->size()}};
  auto parent = _parents.find(node.get());
  out["parent"] = parent == _parents.end() ? Json(nullptr) : Json(parent->second);
  std::vector<std::shared_ptr<DiskUsageTreeNode>> children;
  if (auto list = node->children()) children = *list;
  // Stable, so children of equal size keep their order in the tree.
  std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a->size() > b->size(); });
  Json list = Json::array();
  for (const auto& child : children) {
    auto type = child->fileType();
    // Marked as a folder only when it is a browsable folder with a non-empty child list, that is,
    // one the page can open further.
    const bool folder = type && isFolderType(*type) &&
                        std::get<DiskUsageFolderType>(*type) == DiskUsageFolderType::browsable && child->children() &&
                        !child->children()->empty();
    std::string name = child->path();
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    // `at` finds every child, because `indexUsage` gave an id to every node under the root.
    list.push_back({{"id", _nodeIds.at(child.get())}, {"name", name}, {"size", child->size()}, {"folder", folder}});
  }
  out["children"] = std::move(list);
  return out;
}

std::optional<std::string> ScanCatalogue::treemap(std::uint32_t id, int width, int height) const {
  auto node = this->node(id);
  if (!node) return std::nullopt;
  // The paths that are gone: their tiles are marked.
  std::set<std::string> gone;
  for (const auto& item : _items) {
    // Only exact paths are collected, so a tile is marked only when its own path was cleaned, not
    // when something inside it was.
    if (item.state != ItemState::present) gone.insert(item.path);
  }
  TreemapOptions options;
  // The requested size is kept within bounds. Example: a width of 50 becomes 200 and a height of
  // 5000 becomes 3000.
  options.width = std::clamp(width, 200, 4000);
  options.height = std::clamp(height, 150, 3000);
  options.maxTiles = 6000;
  options.standalone = false;
  options.displayPath = [&](std::string_view path) { return _report.display.show(path); };
  options.tileAttributes = [&](const DiskUsageTreeNode& tile) {
    std::string attributes;
    // Tiles carry their node id so that the page can ask for that node next.
    if (auto it = _nodeIds.find(&tile); it != _nodeIds.end()) attributes = " data-node=\"" + std::to_string(it->second) + "\"";
    if (gone.count(tile.path())) attributes += " class=\"gone\"";
    return attributes;
  };
  return renderTreemapSvg(*node, options);
}

}  // namespace tw::cli::ui
