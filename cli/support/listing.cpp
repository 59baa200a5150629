/*
 * Prints a command's Listing of items and groups in one of three formats and adds the matching
 * flags. addOutputOptions() registers --json, -0/--print0 and --verbose, and makeListingWriter()
 * picks a writer for the chosen format. TableWriter renders an aligned table, then the grouped
 * paths and a footer. JsonWriter renders one flat JSON array, and Print0Writer renders raw paths,
 * each ended by a NUL. Every writer stops at the first failed write and returns false.
 */
#include "cli/support/listing.h"

#include <cctype>
#include <cstring>

#include <CLI/CLI.hpp>

#include "cli/support/output.h"
#include "cli/support/size_format.h"
#include "cli/support/table.h"

namespace tw::cli {

void addOutputOptions(CLI::App* command, OutputOptions& options, bool withPrint0, bool withVerbose) {
  auto* json = command->add_flag("--json", options.json, "Print JSON for scripts (items: path, size, type)");
  if (withPrint0) {
    auto* print0 = command->add_flag("-0,--print0", options.print0,
                                     "Print exact paths, each ended by a NUL byte (for xargs -0)");
    // --json and --print0 exclude each other, so the parser rejects a command line that names
    // both.
    print0->excludes(json);
  }
  if (withVerbose) {
    command->add_flag("-v,--verbose", options.verbose, "Also list what could not be read");
  }
}

Json itemJSON(const Item& item) {
  Json object = itemJSON(item.path, item.size, item.type);
  if (!item.unreadable.empty()) {
    object["complete"] = false;
    object["unreadable"] = unreadableJSON(item.unreadable);
  }
  // Extra keys are written last, and one that matches a key already set replaces that value where
  // it stands.
  for (const auto& [key, value] : item.extra.items()) object[key] = value;
  return object;
}

Json unreadableJSON(const std::vector<platform::SkippedFolder>& folders) {
  Json list = Json::array();
  for (const auto& folder : folders) {
    Json entry = Json::object();
    setPathFields(entry, folder.path);
    // The stored error number becomes the system's message text.
    entry["error"] = std::string(std::strerror(folder.error));
    list.push_back(std::move(entry));
  }
  return list;
}

Json groupJSON(const ItemGroup& group) {
  Json items = Json::array();
  for (const auto& item : group.items) items.push_back(itemJSON(item));
  Json object{{"type", group.type}, {"size", group.size}, {"reclaimable", group.reclaimable}};
  object["items"] = std::move(items);  // moved: an initializer list would copy every item
  return object;
}

Json listingJSON(const Listing& listing) {
  Json list = Json::array();
  for (const auto& item : listing.items) list.push_back(itemJSON(item));
  // Items come first, then each group as one object, all in a single flat array.
  for (const auto& group : listing.groups) list.push_back(groupJSON(group));
  return list;
}

std::string countText(std::size_t count, const std::string& singular, const std::string& plural) {
  // Only a count of exactly 1 takes the singular, so 0 gives "0 files".
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

namespace {

std::string shownPath(const Listing& listing, const std::string& path) {
  return listing.display ? listing.display->show(path) : path;
}

std::string uppercased(std::string text) {
  // The cast keeps bytes above 127 from reaching toupper() as negative values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class TableWriter final : public ListingWriter {
 public:
  bool write(const Listing& listing) override {
    if (listing.items.empty() && listing.groups.empty()) {
      // An empty listing prints its empty text, if it has any, and then the footer with no blank
      // line before it.
      bool ok = listing.emptyText.empty() || writeLine(printableText(listing.emptyText));
      return ok && writeFooter(listing, false);
    }
    if (!listing.items.empty()) {
      std::vector<TableColumn> columns{{listing.sizeTitle, Align::right}};
      if (listing.showBytes) columns.push_back({"BYTES", Align::right});
      if (listing.showType) columns.push_back({"TYPE", Align::left});
      if (!listing.noteKey.empty()) columns.push_back({uppercased(listing.noteKey), Align::left});
      // The path column comes last and is elided from its start.
      columns.push_back({"PATH", Align::left, Elide::start});
      Table table(std::move(columns));
      for (const auto& item : listing.items) {
        // An unmeasured size shows "-" in both the size column and the bytes column.
        std::vector<std::string> row{item.size ? formatSize(*item.size) : "-"};
        if (listing.showBytes) row.push_back(item.size ? std::to_string(*item.size) : "-");
        if (listing.showType) row.push_back(item.type);
        if (!listing.noteKey.empty()) {
          const auto note = item.extra.find(listing.noteKey);
          // A note that is missing or is not a string leaves an empty cell.
          row.push_back(note != item.extra.end() && note->is_string() ? note->get<std::string>() : "");
        }
        // A figure that leaves parts out says so beside the name it belongs to.
        row.push_back(shownPath(listing, item.path) + (item.unreadable.empty() ? "" : "  (incomplete)"));
        table.addRow(std::move(row));
      }
      if (!writeOut(table.render())) return false;
    }
    for (const auto& group : listing.groups) {
      if (!writeLine(printableText(group.heading))) return false;
      for (const auto& item : group.items) {
        std::string line = "  " + printableText(shownPath(listing, item.path));
        if (item.type == "photo" && item.extra.contains("id")) line += "  (photo " + printableText(item.extra["id"].get<std::string>()) + ")";
        if (!writeLine(line)) return false;
      }
      // Each group ends with a blank line.
      if (!writeLine("")) return false;
    }
    // The footer gets a blank line of its own only after a table, since each group already ends
    // with one.
    return writeFooter(listing, !listing.items.empty());
  }

 private:
  static bool writeFooter(const Listing& listing, bool afterTable) {
    if (listing.footer.empty()) return true;
    if (afterTable && !writeLine("")) return false;
    for (const auto& line : listing.footer) {
      if (!writeLine(printableText(line))) return false;
    }
    return true;
  }
};

class JsonWriter final : public ListingWriter {
 public:
  bool write(const Listing& listing) override { return printJSON(listingJSON(listing)); }
};

class Print0Writer final : public ListingWriter {
 public:
  bool write(const Listing& listing) override {
    for (const auto& item : listing.items) {
      if (!writeName(item.path)) return false;
    }
    for (const auto& group : listing.groups) {
      for (const auto& item : group.items) {
        if (!writeName(item.path)) return false;
      }
      // An extra NUL after each group marks its end as an empty name, so a reader that splits on
      // NUL sees where groups end. Loose items get no extra NUL.
      if (!writeOut(std::string_view("\0", 1))) return false;
    }
    return true;
  }

 private:
  static bool writeName(const std::string& path) { return writeOut(path) && writeOut(std::string_view("\0", 1)); }
};

}  // namespace

std::unique_ptr<ListingWriter> makeListingWriter(OutputFormat format) {
  switch (format) {
    case OutputFormat::json: return std::make_unique<JsonWriter>();
    case OutputFormat::print0: return std::make_unique<Print0Writer>();
    case OutputFormat::table: break;
  }
  // The table is the fallback, for table and for any other value.
  return std::make_unique<TableWriter>();
}

}  // namespace tw::cli
