// Startup state listings: `launchctl print-disabled` output and the service
// manager's unit-file listing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/startup/items_status_manager.h"
#include "platform/systemd_units.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)tw::parseDisabledItems(text);
  (void)tw::platform::unitFileStatesFromText(text);
  return 0;
}
