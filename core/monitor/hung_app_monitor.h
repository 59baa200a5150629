// Applications that stop answering their window server. This system has no window
// server that reports them, so the monitor never hears of one and hungApps() is
// empty; the notification handling is kept so that a source can be attached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw {

struct RunningApplication {
  int processIdentifier = 0;
  std::string localizedName;
};

class TWHungAppMonitorDelegate {
 public:
  virtual ~TWHungAppMonitorDelegate() = default;
  virtual void appUnresponsive(const RunningApplication& app) = 0;
  virtual void appResponsive(const RunningApplication& app) = 0;
};

class TWHungAppMonitor {
 public:
  static constexpr std::uint32_t kAppUnresponsive = 750;
  static constexpr std::uint32_t kAppResponsive = 751;

  std::weak_ptr<TWHungAppMonitorDelegate> delegate;

  // Unresponsive applications now: none here.
  std::vector<RunningApplication> hungApps() const;
  // A window-server notification: `data` of at least 24 bytes carries the process
  // id as a 32-bit word at byte 12. Shorter data, other types and processes that no
  // longer exist are ignored.
  void handleNotification(std::uint32_t type, const void* data, std::size_t length);
};

}  // namespace tw
