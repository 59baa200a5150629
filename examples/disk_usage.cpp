// disk_usage FOLDER: measures FOLDER with the library's disk-usage scanner and prints
// its size and its ten biggest items. A small program built against the installed
// library, the way another program would use it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "core/tidewell_core.h"

static std::string humanSize(std::int64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) value /= 1000, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // The scanner reports on the main queue, which this thread runs while it waits.
  tw::platform::MainQueue::adoptCurrentThread();
  std::shared_ptr<tw::DiskUsageProvider> scanner = tw::getDiskUsageProvider();
  std::shared_ptr<tw::DiskUsageTreeNode> tree;
  bool done = false;
  scanner->onCompletion = [&](std::shared_ptr<tw::DiskUsageTreeNode> root) {
    tree = std::move(root);
    done = true;
  };
  scanner->start(argv[1]);
  tw::platform::MainQueue::runUntil([&] { return done; }, tw::platform::seconds(600));
  if (!tree) {
    std::fprintf(stderr, "%s: cannot measure %s\n", argv[0], argv[1]);
    return 1;
  }

  std::printf("%s  %s\n", humanSize(tree->size()).c_str(), tree->path().c_str());
  auto items = tree->children().value_or(std::vector<std::shared_ptr<tw::DiskUsageTreeNode>>{});
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a->size() > b->size(); });
  items.resize(std::min<std::size_t>(items.size(), 10));
  for (const auto& item : items) std::printf("  %10s  %s\n", humanSize(item->size()).c_str(), item->path().c_str());
  return 0;
}
