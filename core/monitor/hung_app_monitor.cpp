/*
 * Turns window-server notifications into delegate calls, while hungApps() always answers with
 * none. A notification yields a call only when its data is long enough, its type is one of the two
 * constants and the process still has a name.
 */
#include "core/monitor/hung_app_monitor.h"

#include <cstring>

#include "platform/process.h"

namespace tw {

std::vector<RunningApplication> TWHungAppMonitor::hungApps() const { return {}; }

void TWHungAppMonitor::handleNotification(std::uint32_t type, const void* data, std::size_t length) {
  // The length is checked first because the pid is read from bytes 12 to 15.
  if (!data || length < 24) return;
  if (type != kAppUnresponsive && type != kAppResponsive) return;
  std::int32_t pid = 0;
  // Copying the bytes avoids reading an unaligned int straight from the buffer.
  std::memcpy(&pid, static_cast<const unsigned char*>(data) + 12, sizeof pid);
  auto name = platform::processName(pid);
  if (!name) return;
  // When the delegate is gone, the notification is dropped without a word.
  auto target = delegate.lock();
  if (!target) return;
  RunningApplication app{pid, *name};
  if (type == kAppUnresponsive) target->appUnresponsive(app);
  else target->appResponsive(app);
}

}  // namespace tw
