// Running part of a test as another, ordinary user: what another local user can do
// (plant a link, own a folder), and what an ordinary user may not (read a folder
// closed to them), even when the suite runs as root, as CI does.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tw::test {

inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as user and group 65534; its return value is the
// child's exit status (100 when privileges could not be dropped).
inline int runAsNobody(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace tw::test
