// tidewell usage: where the space of a folder (or a whole volume) goes. Measures the
// folder into a tree (each file once, the starting volume only, packages as single
// items) and shows its largest entries with their share, as text, JSON or a treemap
// picture (SVG, or an HTML page with details on hover).
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/support/command.h"
#include "cli/support/home_folder.h"
#include "cli/support/progress_line.h"
#include "cli/support/table.h"
#include "cli/support/treemap.h"
#include "cli/support/usage_measure.h"
#include "core/space/disk_usage.h"
#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"

namespace tw::cli {
namespace {

using NodePtr = std::shared_ptr<DiskUsageTreeNode>;

struct UsageOptions {
  std::string path;
  int depth = 1;
  int top = 20;
  bool topGiven = false;
  bool json = false;
  std::string svg;
  std::string html;
};

std::vector<NodePtr> largestChildren(const DiskUsageTreeNode& node, std::size_t limit) {
  auto children = node.children();
  if (!children) return {};
  auto list = std::move(*children);
  std::stable_sort(list.begin(), list.end(), [](const NodePtr& a, const NodePtr& b) {
    return a->size() != b->size() ? a->size() > b->size() : a->path() < b->path();
  });
  if (list.size() > limit) list.resize(limit);
  return list;
}

// Entries below each folder, the folder itself not included.
using Counts = std::unordered_map<const DiskUsageTreeNode*, std::int64_t>;
std::int64_t countEntries(const NodePtr& node, Counts& counts) {
  std::int64_t count = 0;
  if (auto children = node->children()) {
    for (const auto& c : *children) count += 1 + countEntries(c, counts);
    counts[node.get()] = count;
  }
  return count;
}

std::string shareBar(double share, int width) {
  int eighths = static_cast<int>(share * width * 8 + 0.5);
  static const char* partial[] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
  std::string bar;
  for (int i = 0; i < eighths / 8; ++i) bar += "\u2588";
  bar += partial[eighths % 8];
  int cells = eighths / 8 + (eighths % 8 ? 1 : 0);
  for (int i = cells; i < width; ++i) bar += " ";
  return bar;
}

std::string nameOf(const DiskUsageTreeNode& node) {
  std::string_view path = node.path();
  auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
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

void addRows(Table& table, const DiskUsageTreeNode& node, int level, const UsageOptions& options, const Counts& counts) {
  const double parentSize = static_cast<double>(std::max<std::int64_t>(node.size(), 1));
  for (const auto& c : largestChildren(node, static_cast<std::size_t>(options.top))) {
    double share = static_cast<double>(c->size()) / parentSize;
    auto count = counts.find(c.get());
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", share * 100);
    table.addRow({platform::formatByteCount(c->size()), shareBar(share, 20) + " " + percent,
                  count == counts.end() ? "" : std::to_string(count->second),
                  std::string(static_cast<std::size_t>(2 * level), ' ') + nameOf(*c)});
    if (level + 1 < options.depth) addRows(table, *c, level + 1, options, counts);
  }
}

nlohmann::ordered_json toJson(const DiskUsageTreeNode& node, int level, const UsageOptions& options) {
  nlohmann::ordered_json item = {{"path", node.path()},
                         {"size", node.size()},
                         {"type", node.fileType() ? std::string(nodeTypeName(*node.fileType())) : "file"}};
  if (level < options.depth && node.children()) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    std::size_t limit = options.topGiven ? static_cast<std::size_t>(options.top) : SIZE_MAX;
    for (const auto& c : largestChildren(node, limit)) children.push_back(toJson(*c, level + 1, options));
    item["children"] = std::move(children);
  }
  return item;
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tidewell usage: cannot write %s\n", printableText(path).c_str());
    return false;
  }
  return true;
}

int runUsage(UsageOptions options) {
  // The folder a link names is measured, not the link.
  std::string path = absolutePath(options.path);
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    path = resolved;
    ::free(resolved);
  }
  NodePtr root;
  {
    ProgressLine progress;
    root = measureUsage(path, progress, "Measuring");
  }
  if (!root) {
    std::fprintf(stderr, "tidewell usage: %s: cannot be read\n", printableText(path).c_str());
    return kExitFailure;
  }
  bool ok = true;
  if (!options.svg.empty()) ok = writeFile(options.svg, renderTreemapSvg(*root)) && ok;
  if (!options.html.empty()) ok = writeFile(options.html, renderTreemapHtml(*root)) && ok;

  if (options.json) {
    std::printf("%s\n", toJson(*root, 0, options).dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return ok ? kExitOK : kExitFailure;
  }
  Counts counts;
  std::int64_t entries = countEntries(root, counts);
  Table table({{"SIZE", Align::right}, {"SHARE", Align::left}, {"ITEMS", Align::right}, {"NAME", Align::left}});
  addRows(table, *root, 0, options, counts);
  table.addFooter({platform::formatByteCount(root->size()), std::to_string(root->size()) + " bytes",
                   std::to_string(entries), nameOf(*root)});
  table.print(stdout);
  return ok ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("usage", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<UsageOptions>();
  auto* command = app.add_subcommand("usage", "Show where the space of a folder goes");
  command->add_option("PATH", options->path, "The folder to measure")->required();
  command->add_option("--depth", options->depth, "Levels of the tree to show (default 1)")->check(CLI::NonNegativeNumber);
  auto* top = command->add_option("--top", options->top, "Largest entries shown per folder (default 20)")
                  ->check(CLI::PositiveNumber);
  command->add_flag("--json", options->json, "The tree as nested JSON objects down to --depth");
  command->add_option("--svg", options->svg, "Also write a treemap picture of the tree to this SVG file");
  command->add_option("--html", options->html, "Also write the treemap as an HTML page with details on hover");
  command->callback([options, top, &invocation] {
    options->topGiven = top->count() > 0;
    invocation.exitCode = runUsage(*options);
  });
});

}  // namespace tw::cli
