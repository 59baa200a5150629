// Splitting identifiers and paths into their non-empty pieces ("com..example." gives
// "com" and "example"), as identifiers and path patterns are read everywhere.
#pragma once

#include <string_view>
#include <vector>

namespace tw {

inline std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace tw
