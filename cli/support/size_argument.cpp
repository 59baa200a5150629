#include "cli/support/size_argument.h"

#include <cctype>
#include <limits>
#include <string>

namespace tw::cli {

namespace {

// "", "B", then K M G T P with an optional "B" (powers of 1000), or with "i" and an
// optional "B" (powers of 1024); letters in either case.
std::optional<std::int64_t> multiplierFor(std::string_view suffix) {
  if (suffix.empty()) return 1;
  std::string upper;
  for (char c : suffix) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (upper == "B") return 1;
  static const std::string kPrefixes = "KMGTP";
  auto index = kPrefixes.find(upper[0]);
  if (index == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(upper).substr(1);
  std::int64_t base = 1000;
  if (rest == "IB" || rest == "I") base = 1024;
  else if (!rest.empty() && rest != "B") return std::nullopt;
  std::int64_t multiplier = 1;
  for (std::size_t i = 0; i <= index; ++i) multiplier *= base;
  return multiplier;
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
  // fraction / scale of the multiplier, without overflow: the multiplier is at most
  // 1024^5 and the fraction is below its scale.
  __int128 extra = static_cast<__int128>(fraction) * *multiplier / scale;
  if (bytes > kMax - extra) return std::nullopt;
  return bytes + static_cast<std::int64_t>(extra);
}

}  // namespace tw::cli

#include <CLI/CLI.hpp>

namespace tw::cli {

CLI::Option* addSizeOption(CLI::App* command, const std::string& name, std::int64_t& bytes,
                           const std::string& description) {
  CLI::Validator isSize(
      [](std::string& text) -> std::string {
        if (parseSizeArgument(text)) return {};
        return "not a size: " + text + " (" + kSizeForms + ")";
      },
      "");
  auto* option = command->add_option_function<std::string>(
      name, [&bytes](const std::string& text) { bytes = parseSizeArgument(text).value_or(bytes); }, description);
  option->type_name("SIZE")->check(isSize);
  return option;
}

}  // namespace tw::cli
