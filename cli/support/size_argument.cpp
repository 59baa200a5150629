#include "cli/support/size_argument.h"

#include <cctype>
#include <limits>

namespace tw::cli {

namespace {

std::optional<std::int64_t> multiplierFor(std::string_view suffix) {
  if (suffix.empty()) return 1;
  if (suffix.size() == 2) {
    if (suffix[1] != 'b' && suffix[1] != 'B') return std::nullopt;
    if (suffix[0] == 'b' || suffix[0] == 'B') return std::nullopt;
    suffix = suffix.substr(0, 1);
  }
  if (suffix.size() != 1) return std::nullopt;
  switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
    case 'B': return 1;
    case 'K': return 1000;
    case 'M': return 1000 * 1000;
    case 'G': return 1000 * 1000 * 1000;
    case 'T': return std::int64_t{1000} * 1000 * 1000 * 1000;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::int64_t> parseSizeArgument(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::size_t pos = 0;
  auto isDigit = [&](std::size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };

  // Whole part.
  std::int64_t whole = 0;
  std::size_t wholeDigits = 0;
  for (; isDigit(pos); ++pos, ++wholeDigits) {
    int digit = text[pos] - '0';
    if (whole > (kMax - digit) / 10) return std::nullopt;
    whole = whole * 10 + digit;
  }
  // Fraction digits, kept as a numerator over a power of ten (at most 18 digits count).
  std::int64_t fraction = 0;
  std::int64_t scale = 1;
  std::size_t fractionDigits = 0;
  bool hasPoint = pos < text.size() && text[pos] == '.';
  if (hasPoint) {
    ++pos;
    for (; isDigit(pos); ++pos, ++fractionDigits) {
      if (scale <= kMax / 100) {
        fraction = fraction * 10 + (text[pos] - '0');
        scale *= 10;
      }
    }
    if (fractionDigits == 0) return std::nullopt;
  }
  if (wholeDigits == 0) return std::nullopt;

  auto multiplier = multiplierFor(text.substr(pos));
  if (!multiplier) return std::nullopt;
  if (hasPoint && *multiplier == 1) return std::nullopt;  // a fraction of a byte
  if (whole > kMax / *multiplier) return std::nullopt;
  std::int64_t bytes = whole * *multiplier;
  // fraction / scale of the multiplier, without overflow: the multiplier is a power
  // of ten no larger than 10^12 and the fraction is below its scale.
  __int128 extra = static_cast<__int128>(fraction) * *multiplier / scale;
  if (bytes > kMax - extra) return std::nullopt;
  return bytes + static_cast<std::int64_t>(extra);
}

}  // namespace tw::cli
