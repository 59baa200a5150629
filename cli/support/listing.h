// What a command lists (files and folders, or groups of them), and the output formats
// that write it: each format is a small writer behind one interface, chosen by the
// shared options --json and -0/--print0.
//
//   table   for people: sizes in human units, paths by the display rule (path_display.h),
//           names with control characters escaped, fitted to the terminal's width
//   json    for scripts: items as {"path", "size", "type"} (see json_output.h), groups
//           as {"type", "size", "reclaimable", "items"}
//   print0  exact names for `xargs -0`: each path ends with a NUL byte; in a listing of
//           groups, an empty name (a second NUL) ends each group
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/support/json_output.h"
#include "cli/support/path_display.h"
#include "platform/skipped_folders.h"

namespace CLI {
class App;
}

namespace tw::cli {

enum class OutputFormat { table, json, print0 };

struct OutputOptions {
  bool json = false;
  bool print0 = false;
  bool verbose = false;
  OutputFormat format() const { return json ? OutputFormat::json : print0 ? OutputFormat::print0 : OutputFormat::table; }
};

// Adds --json, and -0/--print0 when `withPrint0`, and -v/--verbose when `withVerbose`.
// --json and --print0 exclude each other.
void addOutputOptions(CLI::App* command, OutputOptions& options, bool withPrint0, bool withVerbose = false);

struct Item {
  std::string path;  // raw bytes
  std::optional<std::int64_t> size;
  std::string type;  // see itemJSON()
  Json extra = Json::object();  // more keys for JSON, after the shared ones
  // Folders the size leaves out because they could not be read: the figure is then
  // "(incomplete)" in a table, and "complete": false with the "unreadable" folders in
  // JSON.
  std::vector<platform::SkippedFolder> unreadable = {};
};

struct ItemGroup {
  std::string type;               // of its members: "file", "folder", "package", "photo", "link"
  std::int64_t size = 0;          // of one member
  std::int64_t reclaimable = 0;   // bytes set free by keeping one member
  std::vector<Item> items;
  std::string heading;            // for people: "3 copies of 1.2 MB, 2.4 MB reclaimable"
};

struct Listing {
  std::vector<Item> items;        // a flat list, or
  std::vector<ItemGroup> groups;  // groups of items
  std::string sizeTitle = "SIZE"; // the size column's title in a table
  bool showBytes = false;         // a column of exact byte counts beside the human size
  bool showType = false;          // a TYPE column
  std::string noteKey;            // when set, a column of each item's extra[noteKey] text, titled by the key
  std::string emptyText;          // what a table says when there is nothing
  std::vector<std::string> footer;  // lines under a table (totals)
  std::optional<PathDisplay> display;  // how a table shows paths; as they are when none
};

Json itemJSON(const Item& item);
// [{"path", "error"}] for folders that could not be read.
Json unreadableJSON(const std::vector<platform::SkippedFolder>& folders);
Json groupJSON(const ItemGroup& group);
// The listing as JSON: an array of items, or of groups.
Json listingJSON(const Listing& listing);

class ListingWriter {
 public:
  virtual ~ListingWriter() = default;
  // Writes the listing through the checked output; false when a write failed.
  virtual bool write(const Listing& listing) = 0;
};

std::unique_ptr<ListingWriter> makeListingWriter(OutputFormat format);
inline bool writeListing(const Listing& listing, OutputFormat format) {
  return makeListingWriter(format)->write(listing);
}

// "1 item", "3 items"
std::string countText(std::size_t count, const std::string& singular, const std::string& plural);

}  // namespace tw::cli
