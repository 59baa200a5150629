// Runs the built `tidewell` as a subprocess, the way a person or a script would.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tw::test {

struct ToolRun {
  int exitCode = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ToolRunOptions {
  bool asNobody = false;      // drop to uid/gid 65534 in the child first
  bool stdoutToFull = false;  // standard output on /dev/full
  bool stdoutClosed = false;  // standard output a pipe nobody reads (its reader closed)
  bool ignoreSigpipe = false; // the child starts with SIGPIPE ignored, as some callers leave it
  std::string workingFolder = {};  // the child's working folder when not empty
  // Set in the child; XDG_CACHE_HOME is a folder of the test run unless given here.
  std::vector<std::pair<std::string, std::string>> environment = {};
};

ToolRun runTidewell(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// Whether this process may drop to another user (tests run as root in CI).
bool canDropToNobody();

// Makes `path` and every folder above it searchable by everyone, so a child running
// as another user can reach it.
void openPathToEveryone(const std::string& path);

}  // namespace tw::test
