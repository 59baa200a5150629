/*
 * Tells whether the privileged helper runs and serves this user. It tries, in turn, a test request
 * over a connection, the process its pid file names, and a bare connection to its socket.
 */
#include "cli/support/helper_status.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>

#include "core/helper/helper_connection.h"
#include "core/helper/helper_protocol.h"
#include "core/helper/helper_socket.h"
#include "platform/dispatch.h"
#include "platform/process.h"

namespace tw::cli {
namespace {

// The process the helper's pid file names, when it still runs.
bool helperProcessRuns() {
  std::ifstream file(HelperTool::pidFilePath());
  long pid = 0;
  // False when the file is missing, holds no number, or names a pid no running process has.
  return file >> pid && pid > 0 && platform::processName(static_cast<int>(pid)).has_value();
}

}  // namespace

bool helperAnswers() {
  HelperConnection connection;
  std::atomic<bool> answered{false}, failed{false};
  connection.setErrorHandler([&] { failed = true; });
  if (!connection.connect(false)) return false;
  connection.helper()->test([&] {
    answered = true;
    // Also posts an empty task to the main queue, so the waiting loop has work to wake for and
    // checks `answered` again.
    platform::DispatchQueue::main()->async([] {});
  });
  while (!answered && !failed) {
    platform::MainQueue::runUntil([&] { return answered || failed; }, platform::seconds(0.5));
  }
  return answered;
}

HelperRunning helperRunning() {
  using State = HelperRunning::State;
  const std::string socket = HelperTool::socketPath();
  if (helperAnswers()) return {State::answering, "yes, answering at " + socket};
  const char* refuses = "yes, but it does not serve this user (it serves root and the users it was installed for)";
  if (helperProcessRuns()) return {State::refusesThisUser, refuses};
  const int fd = helpersocket::connectTo(socket);
  // errno is read right after the connect attempt, before close or other calls can change it.
  const int error = errno;
  // A socket that accepts a connection although the test got no answer means the helper runs but
  // refuses this user.
  if (fd >= 0) {
    ::close(fd);
    return {State::refusesThisUser, refuses};
  }
  if (error == EACCES || error == EPERM) {
    return {State::unknown, "unknown: its socket is closed to this user (run: sudo tidewell helper status)"};
  }
  return {State::notRunning, "no"};
}

}  // namespace tw::cli
