// Sizes as the commands show them to people: "0 B", "999 B", "12 KB", "1.2 MB",
// "3.45 GB", in powers of 1000 (the default, as --si gives in du and ncdu) or, with
// --binary, in powers of 1024 ("12 KiB", "1.2 MiB"). Kilobytes without decimals,
// megabytes with one, larger units with two, trailing zeros dropped.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace tw::cli {

enum class SizeUnits { decimal, binary };

// The units every size shown from now on uses (one choice per run).
void setSizeUnits(SizeUnits units);
SizeUnits sizeUnits();

std::string formatSize(std::int64_t bytes);
std::string formatSize(std::int64_t bytes, SizeUnits units);

// Adds --si and --binary (which exclude each other) to `command`.
void addUnitOptions(CLI::App* command);

}  // namespace tw::cli
