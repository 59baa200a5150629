/*
 * Runs the current test again as user and group 65534 when the suite runs as root. The parent
 * starts its own executable with a filter for just this test and waits for it. The child writes
 * one byte to a pipe, whose write end's number it gets in an environment variable. That byte tells
 * a run that passed apart from one whose filter selected nothing.
 */
#include "tests/support/as_ordinary_user.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace tw::test {
namespace {

constexpr uid_t kNobody = 65534;
// Exit codes for a failed privilege drop and a failed exec, so the parent can give the cause.
constexpr int kCannotDrop = 120, kCannotRun = 121;
// The descriptor through which the child tells that the test did run in it.
constexpr const char* kReportVariable = "TW_TEST_RERUN_REPORT";

}  // namespace

bool asOrdinaryUser() {
  if (geteuid() != 0) {
    // The variable is set only in a rerun child, so the byte tells the parent the test really ran
    // here.
    if (const char* fd = std::getenv(kReportVariable)) {
      [[maybe_unused]] ssize_t n = write(std::atoi(fd), "1", 1);
    }
    return true;
  }
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[PATH_MAX];
  if (!realpath("/proc/self/exe", self)) {
    ADD_FAILURE() << "cannot find the test program to run it as an ordinary user";
    return false;
  }
  int report[2];
  if (pipe(report) != 0) {
    ADD_FAILURE() << "cannot run the test as an ordinary user: no pipe";
    return false;
  }
  const std::string reportFd = std::to_string(report[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    // Groups, then gid, then uid: once setuid drops root, the group calls would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kCannotDrop);
    setenv(kReportVariable, reportFd.c_str(), 1);
    // The child's report goes with the parent's, on standard error.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
    _exit(kCannotRun);
  }
  // The parent's copy of the write end must be closed, or read would never see end of file when
  // the child exits without writing.
  close(report[1]);
  char byte = 0;
  ssize_t ran;
  // Retries on EINTR; ran is 1 only when the child wrote its byte, and 0 at end of file.
  while ((ran = read(report[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A fork failure or a child that did not exit normally comes first; the exit code is read only
  // for a normal exit.
  if (pid < 0 || !WIFEXITED(status)) {
    ADD_FAILURE() << "the test did not run to its end as user " << kNobody;
  } else if (WEXITSTATUS(status) == kCannotRun) {
    ADD_FAILURE() << "user " << kNobody << " cannot run " << self
                  << ": the build folder must be reachable by other users for this test";
  } else if (WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the test failed as user " << kNobody << " (exit status " << WEXITSTATUS(status) << ")";
  } else if (ran != 1) {
    ADD_FAILURE() << "the test was not run as user " << kNobody << " (" << filter << " selected nothing)";
  }
  // As root the parent never goes on with the test body, whatever the child's result.
  return false;
}

}  // namespace tw::test
