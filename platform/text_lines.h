// Small helpers for the line-oriented text files of /proc and /sys.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::platform {

// Calls `onLine` with each line of `text`, without its newline.
template <typename OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    onLine(text.substr(start, end - start));
    start = end + 1;
  }
}

// Reads up to `capacity` blank-separated unsigned numbers of `line`, starting at `pos`,
// into `out`; stops at the first field that is not a number. Returns how many it read.
inline std::size_t readNumbers(std::string_view line, std::size_t pos, std::uint64_t* out, std::size_t capacity) {
  std::size_t count = 0;
  while (count < capacity && pos < line.size()) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) break;
    auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), out[count]);
    if (ec != std::errc()) break;
    ++count;
    pos = static_cast<std::size_t>(ptr - line.data());
  }
  return count;
}

}  // namespace tw::platform
