#include "cli/support/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/support/table.h"

namespace tw::cli {

namespace {

std::size_t terminalWidth(std::FILE* out) {
  struct winsize size {};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

ProgressLine::ProgressLine(std::FILE* out)
    : _out(out), _enabled(::isatty(::fileno(out)) == 1), _width(_enabled ? terminalWidth(out) : 80) {}

ProgressLine::ProgressLine(std::FILE* out, bool enabled, std::size_t width)
    : _out(out), _enabled(enabled), _width(width) {}

ProgressLine::~ProgressLine() { clear(); }

std::string ProgressLine::fitted(std::string_view text, std::size_t width) {
  std::string shown = printableText(text);
  if (width == 0) return {};
  if (displayWidth(shown) <= width) return shown;
  // Keep the last width-1 columns behind an ellipsis, starting on a character boundary.
  std::size_t keep = width - 1;
  std::size_t start = shown.size();
  std::size_t columns = 0;
  while (start > 0 && columns < keep) {
    --start;
    while (start > 0 && isContinuationByte(shown[start])) --start;
    ++columns;
  }
  return "\u2026" + shown.substr(start);
}

void ProgressLine::update(std::string_view text) {
  if (!_enabled) return;
  // One column is left free so the cursor never wraps to the next line.
  std::string line = fitted(text, _width > 1 ? _width - 1 : 1);
  if (line == _shown) return;
  _shown = line;
  std::fprintf(_out, "\r%s\x1b[K", line.c_str());
  std::fflush(_out);
}

void ProgressLine::clear() {
  if (!_enabled || _shown.empty()) return;
  std::fputs("\r\x1b[K", _out);
  std::fflush(_out);
  _shown.clear();
}

}  // namespace tw::cli
