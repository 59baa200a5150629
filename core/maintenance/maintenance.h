// One-shot maintenance actions carried out by the privileged helper, and the
// library's synchronous command runner.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tw {

// Asks the helper to flush the system's DNS cache. `complete` is called exactly once:
// with the helper's answer on the main queue, or with false when the helper cannot be
// reached (synchronously, before returning) or fails (on the main queue).
void clearDNSCache(std::function<void(bool)> complete);
// The same for rebuilding the system's file index.
void reindexSpotlight(std::function<void(bool)> complete);

// Runs `command` (an absolute path) with `args` as the current user and returns what
// it wrote on standard output, unchanged; standard error stays ours. A program that
// cannot be launched prints why on standard output and gives ""; output that is not
// valid UTF-8 gives "". Blocks until the program has exited: not for the main thread.
std::string taskSyncRunner(const std::string& command, const std::vector<std::string>& args);

}  // namespace tw
