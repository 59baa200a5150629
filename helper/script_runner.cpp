#include "helper/script_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/locations.h"

namespace tw::helper {
namespace {

// Between fork and exec only async-signal-safe calls: plain reads and writes on
// buffers prepared beforehand.
void writeAllRaw(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Copies `in` to `out` line by line, each line after `prefix`, control characters
// (other than tab) as '?'. Lines longer than the buffer are cut into marked pieces.
void relayMarked(int in, int out, const char* prefix, std::size_t prefixLength) {
  char line[4096];
  std::size_t used = 0;
  char chunk[4096];
  auto flush = [&] {
    writeAllRaw(out, prefix, prefixLength);
    line[used++] = '\n';
    writeAllRaw(out, line, used);
    used = 0;
  };
  for (;;) {
    ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        flush();
        continue;
      }
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
      line[used++] = c;
      if (used == sizeof line - 1) flush();
    }
  }
  if (used > 0) flush();
}

}  // namespace

void useFixedEnvironment() {
  clearenv();
  putenv(const_cast<char*>(kFixedPath));
  putenv(const_cast<char*>(kFixedLang));
}

bool launchScript(const std::string& script, unsigned number, std::string* error) {
  auto fail = [&](const char* what, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    return false;
  };
  std::string shell = platform::SystemPrograms::path("sh");
  if (shell.empty() || shell.front() != '/') return fail("no shell", ENOENT);
  std::vector<char*> argv = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"),
                             const_cast<char*>(script.c_str()), nullptr};
  char* envp[] = {const_cast<char*>(kFixedPath), const_cast<char*>(kFixedLang), nullptr};
  std::string prefix = "[script " + std::to_string(number) + " output] ";
  int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) return fail("cannot open /dev/null", errno);
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    int err = errno;
    close(nullFd);
    return fail("cannot create a pipe", err);
  }

  // first child: exits at once, so the relay is not ours to reap;
  // relay: copies the script's output to our standard error (the log), marked;
  // script: the shell.
  pid_t first = fork();
  if (first == 0) {
    setsid();
    pid_t relay = fork();
    if (relay != 0) _exit(relay < 0 ? 1 : 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    pid_t shellPid = fork();
    if (shellPid == 0) {
      dup2(nullFd, STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
      close_range(3, ~0u, 0);
      execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    close(output[1]);
    if (shellPid > 0) relayMarked(output[0], STDERR_FILENO, prefix.data(), prefix.size());
    if (shellPid > 0) {
      int status = 0;
      while (waitpid(shellPid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  int forkErr = errno;
  close(nullFd);
  close(output[0]);
  close(output[1]);
  if (first < 0) return fail("cannot fork", forkErr);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("cannot fork", EAGAIN);
  return true;
}

}  // namespace tw::helper
