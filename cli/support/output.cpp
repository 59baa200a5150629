/*
 * Keeps one sticky error for standard output. writeOut and flushOutput record the errno of the
 * first failed write or flush, and after that every write returns false at once without touching
 * the stream. The first failure other than a closed pipe is reported once through printError,
 * which names the command set by setCommandName.
 */
#include "cli/support/output.h"

#include <cerrno>
#include <cstring>

#include "cli/support/command.h"
#include "cli/support/progress_line.h"

namespace tw::cli {

namespace {

bool gReported = false;
int gError = 0;  // the errno of the first failed write
std::string gCommand;

bool failed(std::FILE* stream) {
  // ferror also catches failures that fwrite or fflush left on the stream without a short count;
  // EIO is recorded when errno stayed zero.
  if (gError == 0 && std::ferror(stream)) gError = errno ? errno : EIO;
  if (gError == 0) return false;
  if (!gReported && gError != EPIPE) {
    gReported = true;
    printError("", std::string("cannot write the output: ") + std::strerror(gError));
  }
  return true;
}

}  // namespace

bool writeOut(std::string_view text) {
  if (gError != 0) return false;
  ProgressLine::clearActive();
  // errno is cleared first, so a value left by an earlier call is never taken as this write's
  // cause.
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    gError = errno ? errno : EIO;
  }
  return !failed(stdout);
}

// The line break is written only when the text itself was.
bool writeLine(std::string_view text) { return writeOut(text) && writeOut("\n"); }

bool flushOutput(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0 && gError == 0) gError = errno ? errno : EIO;
  return !failed(stream);
}

int finishOutput(int exitCode) { return flushOutput(stdout) ? exitCode : kExitFailure; }

void setCommandName(std::string_view command) { gCommand = std::string(command); }
const std::string& commandName() { return gCommand; }

bool outputPipeClosed() { return gError == EPIPE; }

void printError(std::string_view command, std::string_view message) {
  ProgressLine::clearActive();
  if (command.empty()) command = gCommand;
  std::string line = "tidewell";
  if (!command.empty()) line += " " + std::string(command);
  line += ": ";
  line += message;
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tw::cli
