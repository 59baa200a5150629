/*
 * Turns byte counts into short text in units chosen once per run. The choice lives in one atomic
 * global that the --si and --binary callbacks set during option parsing. The one-argument
 * formatSize reads that global, so anything formatted before the options are parsed uses the
 * decimal default.
 */
#include "cli/support/size_format.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace tw::cli {
namespace {

std::atomic<SizeUnits> gUnits{SizeUnits::decimal};

}  // namespace

void setSizeUnits(SizeUnits units) { gUnits = units; }
SizeUnits sizeUnits() { return gUnits.load(); }

std::string formatSize(std::int64_t bytes) { return formatSize(bytes, sizeUnits()); }

std::string formatSize(std::int64_t bytes, SizeUnits units) {
  const std::string sign = bytes < 0 ? "-" : "";
  // The magnitude as a double: exact enough to show, and safe for INT64_MIN.
  double value = std::fabs(static_cast<double>(bytes));
  const double base = units == SizeUnits::binary ? 1024.0 : 1000.0;
  // Values below one unit are shown as whole bytes: 999 becomes "999 B".
  if (value < base) return sign + std::to_string(static_cast<long long>(value)) + " B";
  static const char* const kDecimal[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const char* const kBinary[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  static const int kDecimals[] = {0, 1, 2, 2, 2, 2};
  int unit = -1;
  // The next unit once the rounded figure would read 1000 (or 1024) of this one.
  do {
    value /= base;
    ++unit;
  } while (unit < 5 && std::round(value * std::pow(10, kDecimals[unit])) / std::pow(10, kDecimals[unit]) >= base);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", kDecimals[unit], value);
  std::string number = text;
  // Zeros are trimmed only after a decimal point, so "10 KB" keeps its zero.
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return sign + number + " " + (units == SizeUnits::binary ? kBinary : kDecimal)[unit];
}

void addUnitOptions(CLI::App* command) {
  auto* si = command->add_flag_callback("--si", [] { setSizeUnits(SizeUnits::decimal); },
                                        "Show sizes in powers of 1000 (KB, MB, GB; the default)");
  auto* binary = command->add_flag_callback("--binary", [] { setSizeUnits(SizeUnits::binary); },
                                            "Show sizes in powers of 1024 (KiB, MiB, GiB)");
  // Giving both flags is a usage error.
  si->excludes(binary);
}

}  // namespace tw::cli
