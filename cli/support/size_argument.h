// Sizes given on the command line: plain bytes ("1500000") or a number with a decimal
// suffix K, M, G or T (1 K = 1000 bytes), optionally followed by "B" and in either
// letter case: "1M", "2.5G", "700kB". Fractions are allowed with a suffix and rounded
// down to whole bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::cli {

// The byte count `text` states, or none when it is not a size (empty, negative,
// unknown suffix, too large for a signed 64-bit count).
std::optional<std::int64_t> parseSizeArgument(std::string_view text);

}  // namespace tw::cli
