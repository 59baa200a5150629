#include "core/foundation/case_insensitive_string.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tw {

std::string lowercased(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Invalid UTF-8 sequences become U+FFFD in the lower-case form only; origin is kept.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

CaseInsensitiveString::CaseInsensitiveString(std::string origin)
    : _origin(std::move(origin)), _lower(lowercased(_origin)) {}

std::optional<CaseInsensitiveString> CaseInsensitiveString::from(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return CaseInsensitiveString(*text);
}

}  // namespace tw
