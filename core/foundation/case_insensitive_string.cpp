#include "core/foundation/case_insensitive_string.h"

#include <unicode/locid.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

namespace tw {

namespace {

void appendLowercasedASCII(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// `text` is valid UTF-8.
void appendLowercasedUnicode(std::string& out, std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

}  // namespace

std::string lowercased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // Valid stretches are lower-cased; the bytes of an ill-formed sequence are kept as
  // they are, so two names that differ only there stay different. Lower-casing valid
  // text yields valid text, so the kept bytes never merge with it into a character.
  int32_t runStart = 0;
  bool runIsASCII = true;
  auto flushRun = [&](int32_t runEnd) {
    std::string_view run(text.data() + runStart, static_cast<std::size_t>(runEnd - runStart));
    if (runIsASCII) {
      appendLowercasedASCII(out, run);
    } else {
      appendLowercasedUnicode(out, run);
    }
  };
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0) {
      if (c >= 0x80) runIsASCII = false;
      continue;
    }
    flushRun(start);
    out.append(text.data() + start, static_cast<std::size_t>(i - start));
    runStart = i;
    runIsASCII = true;
  }
  flushRun(length);
  return out;
}

CaseInsensitiveString::CaseInsensitiveString(std::string origin)
    : _origin(std::move(origin)), _lower(lowercased(_origin)) {}

std::optional<CaseInsensitiveString> CaseInsensitiveString::from(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return CaseInsensitiveString(*text);
}

}  // namespace tw
