/*
 * Decides whether the process at the other end of a connected Unix socket runs one of a list of
 * recorded programs. checkPeerProgram pins that process with a pidfd. It takes the socket's own
 * pidfd when the kernel gives one. Otherwise it opens one from the credential pid and checks the
 * process's start time against the accept time from bootTimeNow. It then reads /proc/<pid>/exe,
 * confirms through the pidfd that the process still lives, and matches the executable's device and
 * inode against each listed program.
 */
#include "helper/peer_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "helper/trusted_path.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tw::helper {
namespace {

// Closes its descriptor on scope exit, so each early return in checkPeerProgram releases what it
// opened.
class Fd {
 public:
  explicit Fd(int fd = -1) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

int peerPidfd(int socketFd) {
  int pidfd = -1;
  socklen_t len = sizeof pidfd;
  if (getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && pidfd >= 0) return pidfd;
  return -1;
}

// The pid a pidfd stands for, from its fdinfo; -1 once the process is gone.
pid_t pidOfPidfd(int pidfd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(pidfd));
  std::string line;
  while (std::getline(in, line)) {
    // A pidfd whose process has exited reports a Pid of -1, which never equals the positive
    // credential pid.
    if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 4));
  }
  return -1;
}

// The process's start time since boot, from /proc/<pid>/stat (field 22, in ticks).
bool startTime(pid_t pid, std::chrono::nanoseconds& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' marks
  // its end; skipping it and the following space leaves field 3 first.
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Fields after the command start at 3 (state); the start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return false;
  }
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  // With 100 ticks per second each tick is 10,000,000 ns, so a start of 2,500 ticks becomes 25 s
  // after boot, measured on the same clock as bootTimeNow.
  out = std::chrono::nanoseconds(static_cast<long long>(std::stoull(field) * (1000000000ull / ticks)));
  return true;
}

// Signal 0 sends nothing and only checks that the pinned process still exists.
bool alive(int pidfd) { return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::chrono::nanoseconds bootTimeNow() {
  timespec ts {};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

ProgramCheck checkPeerProgram(int fd, pid_t pid, const std::vector<std::string>& programs, bool checkFolders,
                              std::chrono::nanoseconds acceptedAt) {
  ProgramCheck check;
  if (pid <= 0) {
    check.reason = "no peer process";
    return check;
  }
  int raw = peerPidfd(fd);
  bool fromSocket = raw >= 0;
  if (!fromSocket) raw = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Fd pidfd(raw);
  if (pidfd.get() < 0) {
    check.reason = std::string("cannot pin the peer process: ") + std::strerror(errno);
    return check;
  }
  if (fromSocket && pidOfPidfd(pidfd.get()) != pid) {
    check.reason = "the peer process has exited";
    return check;
  }
  if (!fromSocket) {
    // Without the socket's own pidfd, a process started after we accepted cannot
    // be the one that connected.
    std::chrono::nanoseconds started{};
    // For example, if the connection was accepted 50 s after boot, a process that started at 51 s
    // took the pid after the client exited.
    if (!startTime(pid, started) || started > acceptedAt) {
      check.reason = "the peer process has exited";
      return check;
    }
  }
  std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
  Fd exe(open(exeLink.c_str(), O_PATH | O_CLOEXEC));
  struct stat exeSt {};
  if (exe.get() < 0 || fstat(exe.get(), &exeSt) != 0) {
    check.reason = "cannot read the peer's executable";
    return check;
  }
  char name[4096];
  ssize_t n = readlink(exeLink.c_str(), name, sizeof name - 1);
  if (n > 0) check.executable.assign(name, static_cast<std::size_t>(n));
  // Still the same process: what we read under /proc/<pid> was the peer's.
  if (!alive(pidfd.get())) {
    check.reason = "the peer process has exited";
    return check;
  }
  // The first listed program with the peer's device and inode decides: if it fails the ownership
  // or folder rule, the peer is refused without trying later entries.
  for (const auto& program : programs) {
    struct stat st {};
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, exeSt)) continue;
    if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
      check.reason = program + " is not owned by root or is writable by others";
      return check;
    }
    std::string why;
    if (checkFolders && !isRootControlled(program, &why)) {
      check.reason = why;
      return check;
    }
    check.allowed = true;
    return check;
  }
  check.reason = "not a recorded client program";
  return check;
}

}  // namespace tw::helper
