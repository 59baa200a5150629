/*
 * Gives each junk category its report name and runs an item's outside removal command.
 * runJunkCommand refuses to run under a prepared root, and refuses a program whose lookup gives no
 * absolute path. It returns false with a one-line reason when it refuses, when the program cannot
 * start or when it exits nonzero.
 */
#include "core/junk/junk_item.h"

#include "platform/locations.h"
#include "platform/process.h"

namespace tw {

// The switch names each enumerator, so the empty string comes back only for a value outside them.
const char* junkCategoryKey(JunkCategory category) {
  switch (category) {
    case JunkCategory::systemLogs: return "systemLogs";
    case JunkCategory::packageCaches: return "packageCaches";
    case JunkCategory::thumbnails: return "thumbnails";
    case JunkCategory::developerCaches: return "developerCaches";
    case JunkCategory::crashReports: return "crashReports";
  }
  return "";
}

bool runJunkCommand(const std::vector<std::string>& command, std::string* error) {
  // Sets `error` only when the caller passed one and always yields false, so each refusal is a
  // single return.
  auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  if (command.empty()) return fail("no command");
  if (!platform::Locations::isLiveRoot()) return fail("outside commands do not run under a prepared root");
  const std::string program = platform::SystemPrograms::path(command.front());
  // An empty or relative lookup result is refused, so no program is ever resolved through a search
  // path.
  if (program.empty() || program.front() != '/') return fail(command.front() + " is not a known program");
  platform::ProcessOptions options;
  options.captureOutput = true;
  options.captureErrors = true;
  const auto result =
      platform::runProcess(program, std::vector<std::string>(command.begin() + 1, command.end()), options);
  if (!result.launched) return fail(result.error);
  // Keeps only the last non-blank line of the captured output: trailing newlines and spaces go
  // first, then everything up to the last newline. For example "x\nlock held\n" becomes "tool
  // exited with 100: lock held".
  if (result.exitStatus != 0) {
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (auto newline = text.rfind('\n'); newline != std::string::npos) text = text.substr(newline + 1);
    return fail(command.front() + " exited with " + std::to_string(result.exitStatus) + (text.empty() ? "" : ": " + text));
  }
  return true;
}

}  // namespace tw
