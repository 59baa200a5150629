/*
 * Starts the tool's ui server as a child process for tests and prepares a writable copy of the
 * sample volume for it. The constructor sends the child's standard output to a pipe and its
 * standard error to an unlinked temporary file. It reads the first output line as the server
 * address and splits out the port and secret. terminate() sends SIGTERM and reaps the child,
 * moving to SIGKILL after a deadline, and the destructor calls it with 10 seconds if the child is
 * still running.
 */
#include "tests/cli/ui/ui_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tw::test {

std::string copySampleVolume(const std::string& folder) {
  const std::string script = TW_SAMPLE_VOLUME_SCRIPT;
  const std::string volume = TW_SAMPLE_VOLUME_PATH;
  // Runs the script with the volume path and 1. A nonzero exit here, or a failed copy, gives an
  // empty path. cp -a keeps modes, links and times.
  if (std::system(("python3 '" + script + "' '" + volume + "' 1 2>/dev/null").c_str()) != 0) return {};
  const std::string copy = folder + "/volume";
  if (std::system(("cp -a '" + volume + "' '" + copy + "'").c_str()) != 0) return {};
  return copy;
}

UiProcess::UiProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all{TW_CLI_TOOL_PATH, "ui", "--no-browser"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  // With O_CLOEXEC, neither pipe end reaches the executed tool except the copy dup2 puts on
  // standard output, since dup2 clears the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  char name[] = "/tmp/tidewell-ui-XXXXXX";
  _errors = ::mkstemp(name);
  ::unlink(name);
  _pid = ::fork();
  if (_pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(_errors, STDERR_FILENO);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The first line, within 20 seconds.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until a newline arrives, 20 seconds pass or end of file comes. Each poll waits at most
  // 200 ms, so the deadline is rechecked often.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    char buffer[256];
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (auto end = line.find('\n'); end != std::string::npos) {
    _address = line.substr(0, end);
    // http://127.0.0.1:PORT/SECRET/
    const std::string head = "http://127.0.0.1:";
    if (_address.rfind(head, 0) == 0) {
      auto slash = _address.find('/', head.size());
      _port = std::atoi(_address.substr(head.size(), slash - head.size()).c_str());
      if (slash != std::string::npos && _address.size() > slash + 2) _secret = _address.substr(slash + 1, _address.size() - slash - 2);
    }
  }
}

UiProcess::~UiProcess() {
  if (_pid > 0) terminate(10);
  if (_errors >= 0) ::close(_errors);
}

int UiProcess::terminate(int seconds) {
  if (_pid <= 0) return -1;
  ::kill(_pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checks without blocking every 50 ms. A normal exit gives its status, and a death by signal
    // gives 128 plus the signal number.
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
      _pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(_pid, SIGKILL);
  ::waitpid(_pid, &status, 0);
  // After SIGKILL the child is reaped and -1 is returned, so a timeout is never confused with a
  // real status.
  _pid = -1;
  return -1;
}

std::string UiProcess::errors() const {
  std::string text;
  char buffer[4096];
  ssize_t got;
  // pread reads from offset 0 without moving the offset the child shares, so each call returns
  // everything written so far.
  for (off_t at = 0; (got = ::pread(_errors, buffer, sizeof buffer, at)) > 0; at += got) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

}  // namespace tw::test
