// Launching programs: run one with arguments and a pipe on its standard output, or
// start one detached from us. No shell is involved and PATH is never searched: the
// program is given by its absolute path, and one that cannot be launched is
// reported at once instead of leaving a reader waiting on a pipe.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct ProcessResult {
  bool launched = false;   // false: the program could not be started (see `error`)
  int exitStatus = -1;     // the exit code; 128 + signal number when it was killed
  std::string output;      // what it wrote on its standard output (when captured)
  std::string error;       // why it could not be launched
  bool succeeded() const { return launched && exitStatus == 0; }
};

struct ProcessOptions {
  bool captureOutput = true;     // read standard output through a pipe
  bool captureErrors = false;    // also read standard error into `output`
  bool inheritStandardError = true;  // otherwise standard error goes to /dev/null
  int standardOutputFD = -1;     // without captureOutput: this descriptor becomes standard output
};

// Runs `program` with `args` (argv[1...]), standard input from /dev/null, reads its
// output to the end and waits for it to exit.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Starts `program` in a session of its own and does not wait for it; it is not our
// child (nothing to reap). Standard input is /dev/null; standard output and error go
// to `logFile` (appended, created 0600) or /dev/null. Returns false with `error` set
// when it could not be started.
bool spawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::optional<std::string>& logFile = std::nullopt,
                   std::string* error = nullptr);

// The short name of process `pid` (its command name), or none when it does not exist.
std::optional<std::string> processName(int pid);

// The absolute path of the running executable, or empty.
std::string currentExecutablePath();

}  // namespace tw::platform
