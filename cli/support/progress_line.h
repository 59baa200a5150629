// A one-line status on standard error, rewritten in place ("\r" and erase to the end
// of the line) while a command works. It shows only when the stream is a terminal,
// so scripts and pipes never see it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tw::cli {

class ProgressLine {
 public:
  // Enabled when `out` is a terminal; the width is the terminal's.
  explicit ProgressLine(std::FILE* out = stderr);
  // For tests: enabled or not, with a fixed width.
  ProgressLine(std::FILE* out, bool enabled, std::size_t width);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return _enabled; }
  // Replaces the line with `text`, made printable and cut to the width (the start
  // gives way, so the end of a long path stays visible). Unchanged text is not redrawn.
  void update(std::string_view text);
  // Erases the line (before the command prints its result).
  void clear();

  // `text` made printable and fitted into `width` columns.
  static std::string fitted(std::string_view text, std::size_t width);

 private:
  std::FILE* _out;
  bool _enabled;
  std::size_t _width;
  std::string _shown;
};

}  // namespace tw::cli
