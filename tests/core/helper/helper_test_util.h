// Small helpers shared by the helper tests.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/analytics.h"
#include "platform/dispatch.h"

namespace tw::test {

inline constexpr uid_t kNobody = 65534;

// Drives the main queue until `predicate` holds or `timeout` of real time passes.
inline bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    platform::MainQueue::drain();
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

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

class RecordingAnalytics final : public IAnalytics {
 public:
  struct Event {
    int code;
    std::map<std::string, std::string> parameters;
  };
  void report(int event) override { report(event, {}); }
  void report(int event, const std::map<std::string, std::string>& parameters) override {
    std::lock_guard lock(_mutex);
    _events.push_back({event, parameters});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(_mutex);
    return _events;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<Event> _events;
};

}  // namespace tw::test
