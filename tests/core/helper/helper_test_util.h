// Small helpers shared by the helper tests.
#pragma once

#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/analytics.h"
#include "core/helper/helper_socket.h"
#include "platform/dispatch.h"
#include "tests/support/other_user.h"

namespace tw::test {

// Drives the main queue until `predicate` holds or `timeout` of real time passes.
inline bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // The deadline comes from the steady clock, so changes to the wall clock neither shorten nor
  // extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The queue is drained before each check so that callbacks posted to the main queue can run
    // and change what the predicate sees. The predicate is tested before the deadline, so even a
    // zero timeout gets one check.
    platform::MainQueue::drain();
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Analytics sink that keeps every report in arrival order under a mutex, so reports from any
// thread can be inspected afterwards; events() returns a copy taken under the lock.
class RecordingAnalytics final : public IAnalytics {
 public:
  struct Event {
    int code;
    std::map<std::string, std::string> parameters;
  };
  // The one-argument form records an empty parameter map.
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

// A socket that accepts connections and never answers: a helper that hangs.
class SilentServer {
 public:
  explicit SilentServer(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    _fd = helpersocket::listenAt(path);
    // Keeps each accepted descriptor open without reading or writing, so clients see a connected
    // peer that never replies. The loop ends when accept fails, which the destructor causes by
    // shutting down the listening socket.
    _thread = std::thread([this] {
      while (true) {
        int fd = accept(_fd, nullptr, nullptr);
        if (fd < 0) return;
        _accepted.push_back(fd);
      }
    });
  }
  // Order matters here. shutdown wakes the blocked accept, and join makes sure the thread no
  // longer touches _accepted before those descriptors are closed.
  ~SilentServer() {
    shutdown(_fd, SHUT_RDWR);
    _thread.join();
    close(_fd);
    for (int fd : _accepted) close(fd);
  }
  // False when listenAt returned a negative descriptor.
  bool listening() const { return _fd >= 0; }

 private:
  int _fd;
  std::vector<int> _accepted;
  std::thread _thread;
};

}  // namespace tw::test
