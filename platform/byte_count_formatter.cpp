#include "platform/byte_count_formatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tw::platform {

std::string formatByteCount(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const bool negative = bytes < 0;
  // Magnitude in double: exact enough for display, and safe for INT64_MIN.
  double value = std::fabs(static_cast<double>(bytes));
  std::string sign = negative ? "-" : "";
  if (value < 1000) {
    long long n = std::llabs(static_cast<long long>(bytes));
    return sign + std::to_string(n) + (n == 1 ? " byte" : " bytes");
  }
  // KB without decimals, MB with one, GB and above with two (trailing zeros dropped).
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int decimals[] = {0, 1, 2, 2, 2, 2};
  int unit = -1;
  do {
    value /= 1000.0;
    ++unit;
  } while (unit < 5 && std::round(value * std::pow(10, decimals[unit])) / std::pow(10, decimals[unit]) >= 1000.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals[unit], value);
  std::string number = text;
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  // Thousands grouping for the integer part (only reached in EB).
  return sign + number + " " + units[unit];
}

}  // namespace tw::platform
