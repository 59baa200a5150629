// tidewell usage: where the space of a folder (or a whole volume) goes. Measures the
// folder into a tree (each file once, the starting volume only, packages as single
// items) and shows its largest entries with their share, as text, JSON or a treemap
// picture (SVG, or an HTML page with details on hover).
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "cli/support/command.h"
#include "cli/support/disk_measure.h"
#include "cli/support/home_folder.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_format.h"
#include "cli/support/skipped_report.h"
#include "cli/support/table.h"
#include "cli/support/treemap.h"
#include "cli/support/usage_measure.h"
#include "cli/support/usage_report.h"
#include "platform/locations.h"

namespace tw::cli {
namespace {

// topGiven is set in the command's callback, from whether --top appeared on the command line.
struct UsageOptions {
  std::string path;
  int depth = 1;
  int top = 20;
  bool topGiven = false;
  bool json = false;
  std::string svg;
  std::string html;
  bool verbose = false;
};

// The file is truncated first. Failure is judged from the stream state after close, which also
// covers a file that could not be opened.
bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) {
    printError("usage", "cannot write " + printableText(path));
    return false;
  }
  return true;
}

// A path that is not a folder: its own size, measured as `size` measures it.
int runUsageOfFile(const std::string& path, const UsageOptions& options, const PathDisplay& display) {
  DiskMeasure disk(SizeMeasure::allocated);
  // A single path gives a single measurement, which front takes.
  Measurement m = disk.measureAll({path}).front();
  if (m.error != 0) {
    printError("usage", printableText(path) + ": " + errorText(m.error));
    return kExitFailure;
  }
  if (options.json) return printJSON(itemJSON(path, m.bytes, itemTypeOf(path))) ? kExitOK : kExitFailure;
  Table table({{"SIZE", Align::right}, {"", Align::left}, {"NAME", Align::left, Elide::start}});
  table.addRow({formatSize(m.bytes), std::to_string(m.bytes) + " bytes", display.show(path)});
  return writeOut(table.render()) ? kExitOK : kExitFailure;
}

int runUsage(UsageOptions options) {
  // The folder a link names is measured, not the link.
  std::string path = absolutePath(options.path);
  // When realpath fails, path stays absolute but unresolved, and lstat below reports the error for
  // it.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    path = resolved;
    ::free(resolved);
  }
  const PathDisplay display("", absolutePath(platform::Locations::home()));
  struct stat st {};
  // A path that still names a link here is one realpath could not resolve. Such a link is not a
  // folder, so it is measured as a file.
  if (::lstat(path.c_str(), &st) != 0) {
    printError("usage", printableText(path) + ": " + errorText(errno));
    return kExitFailure;
  }
  if (!S_ISDIR(st.st_mode)) return runUsageOfFile(path, options, display);

  UsageMeasurement usage;
  {
    ProgressLine progress;
    usage = measureUsage(path, progress, "Measuring");
  }
  // With no tree there is nothing to show, so no treemap or table is written.
  if (!usage.tree) {
    printError("usage", printableText(path) + ": cannot be read");
    return kExitFailure;
  }
  const DiskUsageTreeNode& root = *usage.tree;
  bool ok = true;
  // The written file goes before `&& ok`, so each picture is still written after an earlier write
  // failed.
  if (!options.svg.empty()) ok = writeFile(options.svg, renderTreemapSvg(root)) && ok;
  if (!options.html.empty()) ok = writeFile(options.html, renderTreemapHtml(root)) && ok;

  UsageView view;
  view.depth = options.depth;
  view.top = static_cast<std::size_t>(options.top);
  // JSON output gets its own limit on entries only when --top was given explicitly.
  if (options.topGiven) view.jsonTop = view.top;
  ok = (options.json ? printJSON(usageJSON(usage, view)) : writeOut(renderUsageTable(usage, display, view))) && ok;
  if (usage.timedOut) printError("usage", "the measurement reached its time limit: the figures leave out what was not read");
  if (!usage.unreadable.empty()) reportSkippedFolders("usage", usage.unreadable, options.verbose);
  // The exit code fails on any failed write, and on any measurement that timed out or skipped
  // unreadable folders.
  return ok && usage.complete() ? kExitOK : kExitFailure;
}

}  // namespace

TW_CLI_COMMAND("usage", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<UsageOptions>();
  auto* command = app.add_subcommand("usage", "Show where the space of a folder goes");
  command->add_option("PATH", options->path, "The folder (or file) to measure")->required()->type_name("PATH");
  addCountOption(command, "--depth", options->depth, 0, "Levels of the tree to show (default 1)");
  auto* top = addCountOption(command, "--top", options->top, 1, "Largest entries shown per folder (default 20)");
  command->add_flag("--json", options->json, "The tree as nested JSON objects down to --depth");
  command->add_option("--svg", options->svg, "Also write a treemap picture of the tree to FILE (SVG)")
      ->type_name("FILE");
  command->add_option("--html", options->html, "Also write the treemap as an HTML page with details on hover")
      ->type_name("FILE");
  command->add_flag("-v,--verbose", options->verbose, "List every folder that could not be read");
  addExamples(command, {"tidewell usage ~", "tidewell usage / --depth 2 --top 5",
                        "tidewell usage ~/Projects --html usage.html"});
  command->callback([options, top, &invocation] {
    // count() tells whether --top appeared at all, since the default value of 20 cannot tell that.
    options->topGiven = top->count() > 0;
    invocation.exitCode = runUsage(*options);
  });
});

}  // namespace tw::cli
