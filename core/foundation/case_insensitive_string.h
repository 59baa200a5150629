// Text that compares, orders and hashes without regard to letter case. Used for
// every bundle identifier, application name and organisation in the system.
#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tw {

class CaseInsensitiveString {
 public:
  CaseInsensitiveString() : CaseInsensitiveString(std::string()) {}
  CaseInsensitiveString(std::string origin);  // NOLINT: implicit like a string literal
  CaseInsensitiveString(const char* origin) : CaseInsensitiveString(std::string(origin)) {}
  CaseInsensitiveString(std::string_view origin) : CaseInsensitiveString(std::string(origin)) {}
  // No value when the text is absent.
  static std::optional<CaseInsensitiveString> from(const std::optional<std::string>& text);

  const std::string& origin() const { return _origin; }
  // Full Unicode lower-case mapping of origin, no locale; bytes that are not valid
  // UTF-8 are kept unchanged.
  const std::string& lowercaseString() const { return _lower; }
  const std::string& description() const { return _origin; }

  // Equal when the lower-cased forms are equal; ordered by them (code point order),
  // so equal values always hash alike.
  friend bool operator==(const CaseInsensitiveString& a, const CaseInsensitiveString& b) {
    return a._lower == b._lower;
  }
  friend std::strong_ordering operator<=>(const CaseInsensitiveString& a, const CaseInsensitiveString& b) {
    int c = a._lower.compare(b._lower);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  std::string _origin;
  std::string _lower;
};

inline std::ostream& operator<<(std::ostream& os, const CaseInsensitiveString& s) { return os << s.origin(); }

// "text".caseInsensitive
inline CaseInsensitiveString caseInsensitive(std::string_view text) { return CaseInsensitiveString(text); }

// Full Unicode lower-case mapping (no locale); ASCII takes a fast path. Bytes of
// ill-formed UTF-8 are kept as they are, so they compare exactly.
std::string lowercased(std::string_view text);

}  // namespace tw

template <>
struct std::hash<tw::CaseInsensitiveString> {
  std::size_t operator()(const tw::CaseInsensitiveString& s) const noexcept {
    return std::hash<std::string>{}(s.lowercaseString());
  }
};
