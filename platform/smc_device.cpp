/*
 * Keeps a process-wide registry that maps connection numbers to devices made by an installable
 * factory. smcOpen asks the factory for a device and stores it under the next number.
 * smcCallStructMethod looks that number up and forwards the call to the device, and smcClose drops
 * the entry. One mutex guards the factory, the map and the counter, but the factory and the device
 * are called only after it is released.
 */
#include "platform/smc_device.h"

#include <map>
#include <mutex>

namespace tw::platform {
namespace {

// Shared state behind every function here; each field is touched only while `mutex` is held.
struct Registry {
  std::mutex mutex;
  std::function<std::shared_ptr<SMCDevice>()> factory;
  std::map<SMCConnection, std::shared_ptr<SMCDevice>> open;
  // Starts at 1 so that 0 keeps meaning "no connection".
  SMCConnection next = 1;
};

Registry& registry() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe.
  static Registry r;
  return r;
}

}  // namespace

SMCStatus smcOpen(SMCConnection* connection) {
  if (!connection) return kSMCBadArgument;
  *connection = 0;
  // The factory is copied under the lock and called after it is released, so a factory that takes
  // a while or calls back into this registry does not block other callers or deadlock.
  std::function<std::shared_ptr<SMCDevice>()> factory;
  {
    std::lock_guard lock(registry().mutex);
    factory = registry().factory;
  }
  std::shared_ptr<SMCDevice> device = factory ? factory() : nullptr;
  if (!device) return kSMCNoDevice;
  std::lock_guard lock(registry().mutex);
  SMCConnection id = registry().next++;
  // After the largest uint32 value the counter wraps to 0; it is moved on to 1 so 0 is never
  // handed out.
  if (registry().next == 0) registry().next = 1;
  registry().open[id] = std::move(device);
  *connection = id;
  return kSMCSuccess;
}

SMCStatus smcClose(SMCConnection connection) {
  std::lock_guard lock(registry().mutex);
  // erase returns 1 when the connection was open and 0 otherwise.
  return registry().open.erase(connection) ? kSMCSuccess : kSMCNotOpen;
}

SMCStatus smcCallStructMethod(SMCConnection connection, std::uint32_t selector, const void* input,
                              std::size_t inputSize, void* output, std::size_t* outputSize) {
  // Holding its own shared_ptr keeps the device alive through the call even if another thread
  // closes the connection meanwhile.
  std::shared_ptr<SMCDevice> device;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().open.find(connection);
    if (it != registry().open.end()) device = it->second;
  }
  if (!device) return kSMCNotOpen;
  // An unknown connection is reported before any null pointer is.
  if (!input || !output || !outputSize) return kSMCBadArgument;
  return device->callStructMethod(selector, input, inputSize, output, outputSize);
}

std::string smcStatusText(SMCStatus status) {
  switch (status) {
    case kSMCSuccess: return "success";
    case kSMCNoDevice: return "no such device";
    case kSMCBadArgument: return "invalid argument";
    case kSMCNotOpen: return "device not open";
    // Covers kSMCError and any status without its own text.
    default: return "general error";
  }
}

void setSMCDeviceFactory(std::function<std::shared_ptr<SMCDevice>()> factory) {
  std::lock_guard lock(registry().mutex);
  registry().factory = std::move(factory);
}

bool smcDeviceAvailable() {
  std::lock_guard lock(registry().mutex);
  // Only says a factory is installed; if it then returns null, smcOpen still fails with
  // kSMCNoDevice.
  return static_cast<bool>(registry().factory);
}

}  // namespace tw::platform
