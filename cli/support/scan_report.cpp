/*
 * Builds three forms of a scan report from one ScanReport: a text screen, a JSON document and an
 * HTML page. Each renderer calls reclaimableBytes, biggestItems and biggestFolders on the same
 * report itself, so the three forms show the same totals and lists. Sizes are summed with a
 * saturating addition, so a total that would overflow stays at INT64_MAX instead of wrapping.
 * Paths shown to people go through the report's PathDisplay, and the JSON also keeps the path
 * fields beside the shown text.
 */
#include "cli/support/scan_report.h"

#include <algorithm>
#include <set>

#include "cli/support/listing.h"
#include "cli/support/size_format.h"
#include "cli/support/table.h"
#include "cli/support/treemap.h"

namespace tw::cli {
namespace {

// Saturating sum: with total = INT64_MAX - 5 and size = 10, the check sees 10 > 5 and returns
// INT64_MAX rather than a wrapped negative number.
std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

// Larger size first, with ties broken by path so equal sizes come out in the same order on every
// run.
bool biggerFirst(const ReportItem& a, const ReportItem& b) {
  return a.size != b.size ? a.size > b.size : a.path < b.path;
}

// Whether `path` is `folder` or inside it.
bool within(const std::string& path, const std::string& folder) {
  // The prefix must end at a '/' or at the end of the path. "/a/b" and "/a" are within "/a", but
  // "/ab" is not, even though "/a" is its prefix.
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Uses the run-wide units chosen with setSizeUnits.
std::string human(std::int64_t bytes) { return formatSize(bytes); }

// A category's size as the tables show it: marked when it leaves parts out, and
// when it is the files' lengths rather than the space they take.
std::string sizeText(const ReportCategory& c) {
  // For example, a category of 1,200,000 bytes that is apparent and incomplete reads "1.2 MB
  // (apparent) (incomplete)" in decimal units.
  return human(c.bytes) + (c.apparent ? " (apparent)" : "") + (c.complete ? "" : " (incomplete)");
}

// {"path", ["path_bytes"], "display"}: the real path for scripts beside the one people see.
void setShownPath(Json& object, const PathDisplay& display, const std::string& path) {
  setPathFields(object, path);
  object["display"] = display.show(path);
}

const ReportCategory* categoryOf(const ScanReport& report, const std::string& key) {
  // Linear search in which the first category with a matching key wins; null when no category has
  // that key.
  for (const auto& c : report.categories) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

std::string labelOf(const ScanReport& report, const std::string& key) {
  const ReportCategory* c = categoryOf(report, key);
  // Falls back to the raw key, so an item whose category is not in the report still gets a label.
  return c ? c->label : key;
}

// Walks the usage tree depth-first, with `level` 0 for the children of the top node. With depth 3,
// the top's children, grandchildren and great-grandchildren are considered. Non-browsable folders,
// such as packages, and non-folders are skipped along with everything beneath them, because the
// recursion comes after the `continue`.
void collectFolders(const DiskUsageTreeNode& node, int level, int depth, std::vector<ReportFolder>& out) {
  auto children = node.children();
  if (!children) return;
  for (const auto& child : *children) {
    auto type = child->fileType();
    if (!type || !isFolderType(*type) || std::get<DiskUsageFolderType>(*type) != DiskUsageFolderType::browsable) continue;
    // A folder that is nearly all one subfolder says less than that subfolder: /Users
    // when all of it is one home folder.
    bool mostlyOneFolder = false;
    if (auto inner = child->children()) {
      for (const auto& grandchild : *inner) {
        auto innerType = grandchild->fileType();
        // The threshold is 19/20 of the child's size, divided first so the product cannot
        // overflow. A 1000-byte folder has a threshold of 950, so a 960-byte subfolder marks it as
        // mostly one folder.
        if (innerType && isFolderType(*innerType) && grandchild->size() >= child->size() / 20 * 19) mostlyOneFolder = true;
      }
    }
    // A folder left out here is still descended into below, so the subfolder that dominates it can
    // appear in its place.
    if (!mostlyOneFolder) out.push_back({child->path(), child->size()});
    if (level + 1 < depth) collectFolders(*child, level + 1, depth, out);
  }
}

std::string appsLine(const ScanReport& report) {
  std::int64_t bundles = 0, files = 0;
  // Both totals go through addSizes, so they saturate instead of overflowing.
  for (const auto& app : report.apps) bundles = addSizes(bundles, app.bundleBytes), files = addSizes(files, app.fileBytes);
  std::string line = countText(report.apps.size(), "application", "applications") + ": " + human(bundles) +
                     " in bundles, " + human(files) + " in their files";
  // Names at most the first three entries of report.apps, each with its bundle and file sizes
  // added together.
  for (std::size_t i = 0; i < report.apps.size() && i < 3; ++i) {
    const auto& app = report.apps[i];
    line += (i == 0 ? "; largest " : ", ") + app.name + " " + human(addSizes(app.bundleBytes, app.fileBytes));
  }
  return line;
}

}  // namespace

// Only items whose category key belongs to a reclaimable category count; an item with an unknown
// key is left out.
std::int64_t ScanReport::reclaimableBytes() const {
  std::set<std::string> reclaimable;
  for (const auto& c : categories) {
    if (c.reclaimable) reclaimable.insert(c.key);
  }
  std::vector<const ReportItem*> chosen;
  for (const auto& item : items) {
    if (reclaimable.count(item.category)) chosen.push_back(&item);
  }
  // In path order a folder comes right before what it holds.
  std::sort(chosen.begin(), chosen.end(), [](const ReportItem* a, const ReportItem* b) { return a->path < b->path; });
  std::int64_t total = 0;
  std::vector<std::string> open;  // counted folders enclosing the current path
  // For items "/a" (5), "/a/b" (3) and "/c" (2): "/a" is counted and opened, "/a/b" is within it
  // and skipped, and "/c" closes "/a" and is counted, for a total of 7. A duplicate path is within
  // its own earlier entry, so it is skipped too.
  for (const ReportItem* item : chosen) {
    while (!open.empty() && !within(item->path, open.back())) open.pop_back();
    // A path inside a counted one adds nothing, because its bytes are already part of the
    // enclosing figure.
    if (!open.empty()) continue;
    total = addSizes(total, item->size);
    open.push_back(item->path);
  }
  return total;
}

std::vector<ReportItem> ScanReport::biggestItems(std::size_t limit) const {
  // The first report of a path names its category.
  std::vector<ReportItem> unique;
  std::set<std::string> seen;
  for (const auto& item : items) {
    // Duplicates are dropped before sorting, so the category kept for a path is the one from its
    // earliest entry in `items`.
    if (seen.insert(item.path).second) unique.push_back(item);
  }
  std::stable_sort(unique.begin(), unique.end(), biggerFirst);
  // A limit of 0 yields an empty list.
  if (unique.size() > limit) unique.resize(limit);
  return unique;
}

std::vector<ReportFolder> ScanReport::biggestFolders(std::size_t limit, int depth) const {
  std::vector<ReportFolder> folders;
  // Without a usage tree there are no folders, and the section is left out by the renderers.
  if (usage) collectFolders(*usage, 0, depth, folders);
  std::stable_sort(folders.begin(), folders.end(), [](const ReportFolder& a, const ReportFolder& b) {
    return a.size != b.size ? a.size > b.size : a.path < b.path;
  });
  if (folders.size() > limit) folders.resize(limit);
  return folders;
}

std::string renderScanReportText(const ScanReport& report) {
  const PathDisplay& display = report.display;
  std::string out;
  // An empty root means the running system. Otherwise the paths are on a volume, and home is shown
  // as display.argument renders it.
  if (!display.root().empty()) {
    out += "Volume " + printableText(display.root()) + ": paths below are on it";
    out += display.home().empty() ? "\n" : ", ~ is " + printableText(display.argument(display.home())) + "\n";
  } else {
    out += "This system: ~ is " + printableText(display.home()) + "\n";
  }
  out += "\n";

  Table found({{"RECLAIMABLE"}, {"ITEMS", Align::right}, {"SIZE", Align::right}, {"", Align::left, Elide::end}});
  Table review({{"TO REVIEW"}, {"ITEMS", Align::right}, {"SIZE", Align::right}, {"", Align::left, Elide::end}});
  for (const auto& c : report.categories) {
    // Categories with no items get no row in either table.
    if (c.count == 0) continue;
    (c.reclaimable ? found : review).addRow({c.label, std::to_string(c.count), sizeText(c), c.detail});
  }
  bool complete = report.problems.empty();
  // The footer total is marked incomplete when any problem was recorded or any reclaimable
  // category is incomplete; categories to review do not affect it.
  for (const auto& c : report.categories) complete = complete && (!c.reclaimable || c.complete);
  found.addFooter({"Total, each item once", "", human(report.reclaimableBytes()) + (complete ? "" : " (incomplete)"), ""});
  out += found.render() + "\n";
  // The review table is printed only when it has rows, while the reclaimable table always appears
  // with its footer.
  if (!review.empty()) out += review.render();
  out += "\n";

  if (auto biggest = report.biggestItems(); !biggest.empty()) {
    Table items({{"BIGGEST ITEMS", Align::right}, {""}, {"", Align::left, Elide::start}});
    for (const auto& item : biggest) items.addRow({human(item.size), labelOf(report, item.category), display.show(item.path)});
    out += items.render() + "\n";
  }
  if (auto folders = report.biggestFolders(); !folders.empty()) {
    Table table({{"BIGGEST FOLDERS", Align::right}, {"", Align::left, Elide::start}});
    for (const auto& folder : folders) table.addRow({human(folder.size), display.show(folder.path)});
    out += table.render() + "\n";
  }

  out += "TO CLEAN\n";
  // A command shared by several categories is listed once, where it is first met; categories with
  // no items contribute no commands.
  std::set<std::string> shown;
  for (const auto& c : report.categories) {
    if (c.count == 0) continue;
    for (const auto& command : c.commands) {
      if (shown.insert(command).second) out += "  " + printableText(command) + "\n";
    }
  }
  for (const auto& problem : report.problems) out += "Not complete: " + printableText(problem) + "\n";
  return out;
}

Json scanReportJSON(const ScanReport& report) {
  const PathDisplay& display = report.display;
  Json out = Json::object();
  // "/" stands for the running system in the JSON.
  out["root"] = display.root().empty() ? "/" : display.root();
  setPathFields(out, display.home(), "home");
  Json categories = Json::array();
  for (const auto& c : report.categories) {
    Json commands = Json::array();
    for (const auto& command : c.commands) commands.push_back(command);
    // Unlike the text and HTML forms, the JSON lists every category, including those with no
    // items.
    categories.push_back({{"category", c.key},
                          {"label", c.label},
                          {"reclaimable", c.reclaimable},
                          {"items", c.count},
                          {"size", c.bytes},
                          {"measure", c.apparent ? "apparent" : "allocated"},
                          {"complete", c.complete},
                          {"commands", commands}});
  }
  out["categories"] = std::move(categories);
  out["reclaimable"] = report.reclaimableBytes();
  Json biggest = Json::array();
  for (const auto& item : report.biggestItems()) {
    Json entry = Json::object();
    setShownPath(entry, display, item.path);
    entry["size"] = item.size;
    entry["type"] = itemTypeOf(item.path);
    entry["category"] = item.category;
    const ReportCategory* category = categoryOf(report, item.category);
    // "measure" is set only when the item's category is found and is apparent; otherwise the key
    // is absent.
    if (category && category->apparent) entry["measure"] = "apparent";
    biggest.push_back(std::move(entry));
  }
  out["biggestItems"] = std::move(biggest);
  Json folders = Json::array();
  for (const auto& folder : report.biggestFolders()) {
    Json entry = Json::object();
    setShownPath(entry, display, folder.path);
    entry["size"] = folder.size;
    entry["type"] = "folder";
    folders.push_back(std::move(entry));
  }
  out["biggestFolders"] = std::move(folders);
  Json apps = Json::array();
  for (const auto& app : report.apps) {
    Json entry = {{"id", app.id}, {"name", app.name}};
    setShownPath(entry, display, app.path);
    // The combined size saturates through addSizes, as it does in the text line.
    entry["size"] = addSizes(app.bundleBytes, app.fileBytes);
    entry["type"] = "application";
    entry["bundleSize"] = app.bundleBytes;
    entry["files"] = app.files;
    entry["filesSize"] = app.fileBytes;
    apps.push_back(std::move(entry));
  }
  out["applications"] = std::move(apps);
  out["problems"] = report.problems;
  return out;
}

std::string_view scanReportStyle() {
  return "main{padding:10px 16px;max-width:1280px}\nh1{font-size:18px}h2{font-size:15px;margin:18px 0 6px}\n"
         "table{border-collapse:collapse}td,th{padding:2px 10px 2px 0;text-align:left;vertical-align:top}\n"
         "td.n,th.n{text-align:right}th{color:#88c0d0}tfoot td{font-weight:bold;border-top:1px solid #4c566a}\n"
         "code{color:#a3be8c}\n";
}

std::string renderScanReportHtml(const ScanReport& report) {
  const PathDisplay& display = report.display;
  // Every cell's text is escaped with xmlText; number cells carry the "n" class, which
  // scanReportStyle aligns right.
  auto cell = [](const std::string& text) { return "<td>" + xmlText(text) + "</td>"; };
  auto number = [](const std::string& text) { return "<td class=\"n\">" + xmlText(text) + "</td>"; };
  const std::string where = display.root().empty() ? "this system" : display.root();

  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>Tidewell scan of " +
                     xmlText(where) + "</title>\n<style>\n";
  html += treemapPageStyle();
  html += scanReportStyle();
  html += "</style>\n</head>\n<body>\n<main>\n";
  html += "<h1>Tidewell scan of " + xmlText(where) + "</h1>\n";
  if (!display.root().empty()) {
    html += "<p>Paths are on this volume; ~ is " + xmlText(display.argument(display.home())) + ".</p>\n";
  } else {
    html += "<p>~ is " + xmlText(display.home()) + ".</p>\n";
  }

  html += "<h2>What can go</h2>\n<table>\n<tr><th>Category</th><th class=\"n\">Items</th><th class=\"n\">Size</th>"
          "<th></th><th>Clean with</th></tr>\n";
  for (const auto& c : report.categories) {
    if (c.count == 0) continue;
    std::string commands;
    for (const auto& command : c.commands) commands += (commands.empty() ? "" : "<br/>") + ("<code>" + xmlText(command) + "</code>");
    // Both reclaimable and review categories share one table here, with review ones marked "(to
    // review)" after their label.
    html += "<tr>" + cell(c.label + (c.reclaimable ? "" : " (to review)")) + number(std::to_string(c.count)) +
            number(sizeText(c)) + cell(c.detail) + "<td>" + commands + "</td></tr>\n";
  }
  html += "<tfoot><tr>" + cell("Reclaimable, each item once") + cell("") + number(human(report.reclaimableBytes())) +
          "</tr></tfoot>\n</table>\n";

  html += "<h2>Biggest items</h2>\n<table>\n";
  for (const auto& item : report.biggestItems()) {
    html += "<tr>" + number(human(item.size)) + cell(labelOf(report, item.category)) + cell(display.show(item.path)) + "</tr>\n";
  }
  html += "</table>\n<h2>Biggest folders</h2>\n<table>\n";
  for (const auto& folder : report.biggestFolders()) {
    html += "<tr>" + number(human(folder.size)) + cell(display.show(folder.path)) + "</tr>\n";
  }
  html += "</table>\n";

  if (!report.apps.empty()) {
    html += "<h2>" + xmlText(appsLine(report)) + "</h2>\n<table>\n<tr><th>Application</th><th>Identifier</th>"
            "<th class=\"n\">Bundle</th><th class=\"n\">Files</th><th class=\"n\">Their size</th><th>Location</th></tr>\n";
    for (const auto& app : report.apps) {
      html += "<tr>" + cell(app.name) + cell(app.id) + number(human(app.bundleBytes)) + number(std::to_string(app.files)) +
              number(human(app.fileBytes)) + cell(display.show(app.path)) + "</tr>\n";
    }
    html += "</table>\n";
  }
  for (const auto& problem : report.problems) html += "<p>Not complete: " + xmlText(problem) + "</p>\n";
  html += "</main>\n";

  if (report.usage) {
    TreemapOptions options;
    options.standalone = false;
    // The lambda captures `display` by reference; it is used only during the renderTreemapSvg call
    // below, while the report is still alive.
    options.displayPath = [&](std::string_view path) { return display.show(path); };
    html += "<h2 style=\"padding:0 16px\">Disk usage</h2>\n<div id=\"details\">Point at a tile to see its path and size.</div>\n";
    html += renderTreemapSvg(*report.usage, options);
    html += "<script>\n";
    html += treemapHoverScript();
    html += "</script>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace tw::cli
