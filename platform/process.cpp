/*
 * Starts programs by absolute path in two ways. runProcess uses posix_spawn with file actions that
 * set up the child's standard streams (a pipe, a given descriptor or /dev/null), reads the pipe to
 * end of file, and then reaps the child. spawnDetached forks twice: the first child starts a new
 * session, forks the program's process and exits, so the caller reaps only that first child and
 * the grandchild runs on. A close-on-exec pipe carries a failed exec's errno back. processName and
 * currentExecutablePath read /proc.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

extern char** environ;

namespace tw::platform {
namespace {

// argv[0] is the program path, and the exec interfaces need the terminating nullptr. The pointers
// borrow from program and args, which must outlive the vector's use.
std::vector<char*> makeArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Closes every descriptor from `first` on but `keep`; async-signal-safe, for a child
// between fork and exec. Kernels without close_range get a loop up to `limit`.
void closeDescriptorsFrom(int first, int keep, int limit) {
  // When close_range fails, the loop stops at limit instead of walking toward INT_MAX one
  // descriptor at a time.
  auto closeRange = [limit](int low, int high) {
    if (low > high) return;
    if (close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) == 0) return;
    for (int fd = low; fd <= high && fd < limit; ++fd) close(fd);
  };
  // With first 3 and keep 1, this closes 3 and up. With keep 7, the calls below close 3 through 6
  // and then 8 and up.
  if (keep < first) return closeRange(first, INT_MAX);
  closeRange(first, keep - 1);
  closeRange(keep + 1, INT_MAX);
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A killed child maps to 128 plus the signal, so SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string launchError(const std::string& program, int err) {
  return "could not launch " + program + ": " + std::strerror(err);
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
  // Only absolute paths: a bare name would otherwise depend on the caller's PATH.
  if (program.empty() || program.front() != '/') {
    result.error = launchError(program, ENOENT);
    return result;
  }
  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of other processes; the child's standard output copy is made by
  // dup2, which clears the flag.
  if (options.captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = launchError(program, errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Errors join the pipe only when output is captured. captureErrors without captureOutput
    // leaves standard error inherited, because the check below then skips /dev/null.
    if (options.captureErrors) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  } else if (options.standardOutputFD >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.standardOutputFD, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!options.inheritStandardError && !options.captureErrors) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with default signal handling even where we ignore SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags, the default set and the empty mask above are not applied.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  auto argv = makeArgv(program, args);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, so rc goes straight to
  // launchError.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The write end is closed before reading; otherwise the read would never see end of file while
  // we hold it.
  if (options.captureOutput) close(pipeFds[1]);
  if (rc != 0) {
    if (options.captureOutput) close(pipeFds[0]);
    result.error = launchError(program, rc);
    return result;
  }
  result.launched = true;
  if (options.captureOutput) {
    char buffer[8192];
    for (;;) {
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(pipeFds[0]);
  }
  // The child is reaped only after the pipe is drained, so a child that fills the pipe buffer is
  // never left blocked.
  result.exitStatus = waitForExit(pid);
  return result;
}

bool spawnDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::optional<std::string>& logFile, std::string* error) {
  auto fail = [&](int err) {
    if (error) *error = launchError(program, err);
    return false;
  };
  if (program.empty() || program.front() != '/') return fail(ENOENT);
  // Everything the children need is prepared here: between fork and exec only
  // async-signal-safe calls are allowed.
  auto argv = makeArgv(program, args);
  const long openMax = sysconf(_SC_OPEN_MAX);
  // This bounds the fallback close loop: _SC_OPEN_MAX when it is positive and below 65536,
  // otherwise 65536.
  const int descriptorLimit = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
  int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int outFd = logFile ? open(logFile->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  if (nullFd < 0) return fail(errno);
  // A log that could not be opened falls back to /dev/null instead of failing.
  if (outFd < 0) outFd = nullFd;
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    int err = errno;
    close(nullFd);
    if (outFd != nullFd) close(outFd);
    return fail(err);
  }

  pid_t first = fork();
  if (first == 0) {
    setsid();
    pid_t second = fork();
    // The first child exits at once: 0 when the second fork worked, 1 when it failed, which the
    // parent reports as EAGAIN.
    if (second != 0) _exit(second < 0 ? 1 : 0);
    dup2(nullFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(outFd, STDERR_FILENO);
    // It inherits nothing else of ours (a listening socket, an open file would outlive
    // us in it), but the pipe that reports a failed exec, which the exec closes.
    closeDescriptorsFrom(3, errPipe[1], descriptorLimit);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask carries over exec; an empty mask and a default SIGPIPE start the program
    // with normal handling.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    int err = errno;
    // Reached only when execv failed; the errno goes down the pipe, and the exit code is 127.
    ssize_t ignored = write(errPipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // errno is saved before the closes below can change it.
  int forkErr = errno;
  // Closing our write end lets the read below end once the grandchild's copy closes.
  close(errPipe[1]);
  close(nullFd);
  if (outFd != nullFd) close(outFd);
  if (first < 0) {
    close(errPipe[0]);
    return fail(forkErr);
  }
  if (waitForExit(first) != 0) {
    close(errPipe[0]);
    return fail(EAGAIN);
  }
  // The grandchild holds the write end until its exec succeeds (close-on-exec) or
  // writes the exec error: either way this read ends promptly.
  int execErr = 0;
  ssize_t n;
  do {
    n = read(errPipe[0], &execErr, sizeof execErr);
  } while (n < 0 && errno == EINTR);
  close(errPipe[0]);
  // A full errno means the exec failed; a read of zero bytes means the exec closed the pipe.
  if (n == static_cast<ssize_t>(sizeof execErr)) return fail(execErr);
  return true;
}

std::optional<std::string> processName(int pid) {
  if (pid <= 0) return std::nullopt;
  int fd = open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string name(buffer, static_cast<std::size_t>(n));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string currentExecutablePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink writes no terminator, so the first n bytes are the whole path.
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace tw::platform
