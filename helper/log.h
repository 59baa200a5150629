// The helper's diagnostic log: one timestamped line per event on standard error
// (the installer points it at the helper's log file). Never given secrets.
#pragma once

#include <fmt/format.h>

#include <string>

namespace tw::helper {

void logLine(const std::string& line);

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tw::helper
