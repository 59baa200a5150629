// Sizes given on the command line, the one parser behind every size option: plain
// bytes ("1500000"), or a number with a suffix, decimal K, M, G, T, P (1 K = 1000 bytes,
// optionally followed by "B") or binary KiB, MiB, GiB, TiB, PiB (1 KiB = 1024 bytes,
// "Ki" alone too), letters in either case: "1M", "2.5G", "700kB", "1MiB". Fractions
// are allowed with a suffix and rounded down to whole bytes. Nothing else is a size:
// no sign, blank, exponent or hexadecimal form, and nothing beyond a signed 64-bit count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tw::cli {

// The byte count `text` states, or none when it is not a size.
std::optional<std::int64_t> parseSizeArgument(std::string_view text);

// What a size option says about its values in help and errors.
inline constexpr const char* kSizeForms = "bytes, or a number with K, M, G, T (1000) or KiB, MiB, GiB, TiB (1024)";

// Adds the size option `name` (placeholder SIZE) that stores its value in `bytes`; a
// value that is not a size is a usage error naming the accepted forms.
CLI::Option* addSizeOption(CLI::App* command, const std::string& name, std::int64_t& bytes,
                           const std::string& description);

}  // namespace tw::cli
