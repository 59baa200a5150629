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
#include "tests/support/other_user.h"

namespace tw::test {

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
