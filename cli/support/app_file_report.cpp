/*
 * Measures and presents the uninstaller's per-application reports. measureAppFileReports collects
 * every bundle and file path across all reports and measures each distinct path once. It then
 * copies each result into the measured map of every report that lists that path. appFileReportJSON
 * and renderAppFileReport read sizes through itemOf, which prefers a measured entry and otherwise
 * uses the finder's size, so measuring must come first for the figures to be what removal frees.
 * unreadableOf gathers the folders those measurements left out.
 */
#include "cli/support/app_file_report.h"

#include <algorithm>
#include <set>

#include "cli/support/listing.h"
#include "cli/support/size_format.h"
#include "cli/support/table.h"

namespace tw::cli {
namespace {

// Returns null when the report holds no measurement for the path, which is what lets callers fall
// back to the finder's size.
const RemovalItem* measuredOf(const AppFileReport& report, const std::string& path) {
  auto it = report.measured.find(path);
  return it == report.measured.end() ? nullptr : &it->second;
}

// The item of `path` in the shared shape, with its measured size where there is one.
Item itemOf(const AppFileReport& report, const FileProtocol& file, const std::string& type) {
  const std::string path = file.url().path();
  const RemovalItem* measured = measuredOf(report, path);
  Item item{path, measured ? measured->bytes : file.size(), type};
  if (measured) item.unreadable = measured->unreadable;
  return item;
}

// Saturating add: the check compares size with the headroom left. With total at INT64_MAX - 10 and
// size 20, 20 exceeds 10, so the sum stays at INT64_MAX instead of wrapping.
std::int64_t addSizes(std::int64_t total, std::int64_t size) {
  return size > INT64_MAX - total ? INT64_MAX : total + size;
}

}  // namespace

void measureAppFileReports(std::vector<AppFileReport>& reports, ProgressLine& progress) {
  std::vector<std::string> paths;
  // `queued` drops repeats while `paths` keeps first-seen order, so a path listed by two reports,
  // or as both a file and a shared file, is measured only once.
  std::set<std::string> queued;
  for (const auto& report : reports) {
    for (const auto& app : report.apps) {
      if (queued.insert(app.url().path()).second) paths.push_back(app.url().path());
    }
    for (const auto* list : {&report.files, &report.shared}) {
      for (const auto& file : *list) {
        if (queued.insert(file.url().path()).second) paths.push_back(file.url().path());
      }
    }
  }
  std::map<std::string, RemovalItem> measured;
  // Indexed by the item's path so each report can look up its own paths below.
  for (auto& item : measureRemovalItems(paths, progress)) measured[item.path] = std::move(item);
  for (auto& report : reports) {
    // operator[] on `measured` default-constructs an entry for any path that has no result, and
    // that entry is copied into the report like the others.
    for (const auto& app : report.apps) report.measured[app.url().path()] = measured[app.url().path()];
    for (const auto* list : {&report.files, &report.shared}) {
      for (const auto& file : *list) report.measured[file.url().path()] = measured[file.url().path()];
    }
  }
}

std::vector<platform::SkippedFolder> unreadableOf(const std::vector<AppFileReport>& reports) {
  std::vector<platform::SkippedFolder> folders;
  for (const auto& report : reports) {
    for (const auto& [path, item] : report.measured) folders.insert(folders.end(), item.unreadable.begin(), item.unreadable.end());
  }
  // Sorting by path before std::unique puts equal folders next to each other, so a folder skipped
  // under several measured items is listed once (equality is SkippedFolder's own).
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

Json appFileReportJSON(const AppFileReport& report) {
  Json apps = Json::array();
  // Bundles are always typed "application". Files take a type from their path and also carry their
  // kind and owner in `extra`.
  for (const auto& app : report.apps) apps.push_back(itemJSON(itemOf(report, app, "application")));
  auto items = [&](const std::vector<AppFile>& list) {
    Json out = Json::array();
    for (const auto& file : list) {
      Item item = itemOf(report, file, itemTypeOf(file.url().path()));
      item.extra["kind"] = file.kind().name();
      item.extra["owner"] = file.owner().text().origin();
      out.push_back(itemJSON(item));
    }
    return out;
  };
  Json out = Json::object();
  out["id"] = report.id;
  out["apps"] = std::move(apps);
  out["files"] = items(report.files);
  out["shared"] = items(report.shared);
  return out;
}

std::string renderAppFileReport(const AppFileReport& report, const PathDisplay& display) {
  // The PATH column is elided at the start, so a long path keeps its final components.
  Table table({{"SIZE", Align::right}, {"KIND", Align::left}, {"PATH", Align::left, Elide::start}});
  std::int64_t total = 0;
  bool complete = true;
  auto row = [&](const FileProtocol& file, const std::string& kind) {
    const Item item = itemOf(report, file, kind);
    // Turns false for good once any row's measurement left out a folder; it adds "(incomplete)" to
    // the footer.
    complete = complete && item.unreadable.empty();
    table.addRow({formatSize(*item.size), kind, display.show(item.path) + (item.unreadable.empty() ? "" : "  (incomplete)")});
    // Returns the size that was shown, so every total adds exactly what the table lists.
    return *item.size;
  };
  for (const auto& app : report.apps) total = addSizes(total, row(app, "application"));
  // Files grouped by kind (in the kinds' declaration order, other kinds by name),
  // largest first within a kind.
  std::map<std::pair<int, std::string>, std::vector<const AppFile*>> byKind;
  for (const auto& file : report.files) {
    byKind[{static_cast<int>(file.kind().kind()), file.kind().name()}].push_back(&file);
  }
  auto sizeOf = [&](const AppFile* file) {
    const RemovalItem* measured = measuredOf(report, file->url().path());
    return measured ? measured->bytes : file->size();
  };
  for (auto& [key, files] : byKind) {
    // stable_sort keeps the finder's order among files of equal size. sizeOf uses the same
    // measured-first rule as itemOf, so the order matches the sizes shown.
    std::stable_sort(files.begin(), files.end(), [&](const AppFile* a, const AppFile* b) { return sizeOf(a) > sizeOf(b); });
    std::int64_t kindTotal = 0;
    for (const AppFile* file : files) kindTotal = addSizes(kindTotal, row(*file, key.second));
    // The subtotal row for a kind leaves PATH empty.
    table.addRow({formatSize(kindTotal), key.second + " total", ""});
    total = addSizes(total, kindTotal);
  }
  table.addFooter({formatSize(total), "total",
                   countText(report.apps.size() + report.files.size(), "item", "items") + (complete ? "" : " (incomplete)")});
  std::string text = printableText(report.id) + "\n" + table.render();
  if (report.shared.empty()) return text;
  Table shared({{"SIZE", Align::right}, {"KIND", Align::left}, {"PATH", Align::left, Elide::start}});
  // Shared files are listed with their sizes but never added to `total`, because they are kept.
  for (const auto& file : report.shared) {
    const Item item = itemOf(report, file, file.kind().name());
    shared.addRow({formatSize(*item.size), file.kind().name(),
                   display.show(item.path) + (item.unreadable.empty() ? "" : "  (incomplete)")});
  }
  return text + "\nShared with other installed applications (kept):\n" + shared.render();
}

}  // namespace tw::cli
