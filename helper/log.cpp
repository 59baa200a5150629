#include "helper/log.h"

#include <unistd.h>

#include <ctime>

namespace tw::helper {

void logLine(const std::string& line) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string text = std::string(stamp) + " [" + std::to_string(getpid()) + "] " + line + "\n";
  // One write per line keeps lines whole when threads log at once.
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace tw::helper
