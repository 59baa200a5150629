/*
 * Runs the built tool in a forked child with its standard streams redirected, then collects its
 * exit status and output. Standard output and error go to unlinked temporary files, which are
 * rewound and read back after the child ends. Standard output can instead be /dev/full or a pipe
 * whose reader is already closed, and then nothing is read back. Before exec, the child gets
 * standard input from /dev/null, an optional working folder, extra environment and an optional
 * drop to the unprivileged ids.
 */
#include "tests/cli/tool_runner.h"

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tw::test {

namespace {

// Rewinds first because the child's writes leave the shared file offset at the end, then reads to
// end of file in 4 KiB chunks.
std::string readAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// The name is removed at once, so the file lives only through the returned descriptor and goes
// away when that is closed.
int temporaryFile() {
  char name[] = "/tmp/tidewell-run-XXXXXX";
  int fd = ::mkstemp(name);
  ::unlink(name);
  return fd;
}

// One folder per test process, removed when it ends.
const std::string& testCacheFolder() {
  // A function-local static, so it is created on the first call and removed at process exit.
  static TempDir folder;
  return folder.path();
}

}  // namespace

// Only root may switch uid and gid, so this tells whether asNobody can work.
bool canDropToNobody() { return ::geteuid() == 0; }

// Visits each prefix that ends before a slash, then the whole path: for /a/b it visits /a, then
// /a/b. Starting at 1 skips the empty prefix before the leading slash. Only directories are
// changed, and their existing mode bits are kept.
void openPathToEveryone(const std::string& path) {
  std::string prefix;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      prefix = path.substr(0, i);
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(prefix.c_str(), (st.st_mode & 07777) | 0755);
    }
  }
}

ToolRun runTidewell(const std::vector<std::string>& args, const ToolRunOptions& options) {
  std::vector<std::string> all{TW_CLI_TOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out = -1;
  // The write end of a pipe whose reader is closed makes the child's first write raise SIGPIPE, or
  // fail with EPIPE when SIGPIPE is ignored.
  if (options.stdoutClosed) {
    int ends[2];
    if (::pipe(ends) == 0) {
      ::close(ends[0]);
      out = ends[1];
    }
  } else {
    out = options.stdoutToFull ? ::open("/dev/full", O_WRONLY) : temporaryFile();
  }
  int err = temporaryFile();
  const std::string& cacheFolder = testCacheFolder();  // made here: the child only names it
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    // Each setup failure has its own exit code (122 for chdir, 121 for the id drop, 127 for exec),
    // so a test can tell them apart.
    if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) ::_exit(122);
    if (options.ignoreSigpipe) ::signal(SIGPIPE, SIG_IGN);
    // The tool's own cache goes to a folder of this test run, never the user's.
    ::setenv("XDG_CACHE_HOME", cacheFolder.c_str(), 1);
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (options.asNobody) {
      // Groups and gid are set before the uid, because after setuid the process may no longer
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(121);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ToolRun run;
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Output sent to /dev/full or to the closed pipe cannot be read back, so run.out stays empty
  // then.
  if (!options.stdoutToFull && !options.stdoutClosed) run.out = readAll(out);
  run.err = readAll(err);
  ::close(out);
  ::close(err);
  return run;
}

}  // namespace tw::test
