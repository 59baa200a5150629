/*
 * Reports on standard error the folders a scan could not read: each one by name when there are few
 * or verbose output is asked for, followed by a single count line.
 */
#include "cli/support/skipped_report.h"

#include <cstring>
#include <string>

#include "cli/support/output.h"
#include "cli/support/table.h"

namespace tw::cli {

std::string errorText(int error) { return std::strerror(error); }

bool reportSkippedFolders(std::string_view command, const std::vector<platform::SkippedFolder>& skipped,
                          bool verbose) {
  if (skipped.empty()) return false;
  // A few are always named; --verbose names every one.
  constexpr std::size_t kAlwaysNamed = 3;
  // With four skipped folders and no verbose flag, only the count line appears, ending with the
  // hint that --verbose lists them.
  const bool named = verbose || skipped.size() <= kAlwaysNamed;
  if (named) {
    for (const auto& folder : skipped) {
      printError(command, "cannot read " + printableText(folder.path) + ": " + errorText(folder.error));
    }
  }
  std::string count = std::to_string(skipped.size()) + (skipped.size() == 1 ? " folder" : " folders");
  std::string message = count + " could not be read and " + (skipped.size() == 1 ? "was" : "were") +
                        " skipped; the results leave out what they hold";
  if (!named) message += " (--verbose lists them)";
  printError(command, message);
  return true;
}

}  // namespace tw::cli
