/*
 * Draws one status line that is rewritten in place, and keeps a chain of the live lines so that
 * any output can erase them first. Each constructor links itself in as gActive, and the destructor
 * erases its line and unlinks itself, even when it is not the newest. update builds the text with
 * describe or fitted. show redraws only when that text changed, and no more often than the
 * interval allows.
 */
#include "cli/support/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "cli/support/size_format.h"
#include "cli/support/table.h"

namespace tw::cli {

namespace {

ProgressLine* gActive = nullptr;  // progress lines live on the command's thread only

std::size_t terminalWidth(std::FILE* out) {
  struct winsize size {};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// "1,234,567"
std::string groupedCount(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Worked: "1234567" has 7 digits, so commas go before indices 1 and 4, where 6 and 3 digits
    // remain, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out)
    : _out(out),
      _enabled(::isatty(::fileno(out)) == 1),
      _width(_enabled ? terminalWidth(out) : 80),
      _interval(50) {
  _previous = gActive;
  gActive = this;
}

// _interval keeps its default of zero here, so show redraws on every change.
ProgressLine::ProgressLine(std::FILE* out, bool enabled, std::size_t width)
    : _out(out), _enabled(enabled), _width(width) {
  _previous = gActive;
  gActive = this;
}

ProgressLine::~ProgressLine() {
  clear();
  // Unlinked from the chain of live lines wherever it is in it.
  if (gActive == this) {
    gActive = _previous;
    return;
  }
  for (ProgressLine* line = gActive; line; line = line->_previous) {
    if (line->_previous == this) {
      line->_previous = _previous;
      break;
    }
  }
}

void ProgressLine::clearActive() {
  for (ProgressLine* line = gActive; line; line = line->_previous) line->clear();
}

std::string ProgressLine::fitted(std::string_view text, std::size_t width) {
  // The end of a path says most: the start gives way.
  return elided(printableText(text), width, Elide::start);
}

std::string ProgressLine::describe(const ProgressState& state, std::size_t width) {
  std::string head = printableText(state.activity);
  auto add = [&](const std::string& part) {
    if (!head.empty()) head += "  ";
    head += part;
  };
  if (state.fraction) {
    // NaN or infinity shows as 0 %, and 1.5 is clamped to 100 %.
    double fraction = std::isfinite(*state.fraction) ? std::clamp(*state.fraction, 0.0, 1.0) : 0.0;
    std::string percent = std::to_string(static_cast<int>(std::floor(fraction * 100))) + "%";
    // Pads the percent on the left to four columns, so "7%" becomes "  7%" and the figures after
    // it keep their place.
    add(std::string(4 - std::min<std::size_t>(4, percent.size()), ' ') + percent);
  }
  if (state.items) add(groupedCount(*state.items) + (*state.items == 1 ? " item" : " items"));
  if (state.bytes) add(formatSize(std::max<std::int64_t>(0, *state.bytes)));
  if (state.current.empty()) return fitted(head, width);
  // The figures stay whole; the path takes the columns left (at least a few).
  std::size_t headWidth = displayWidth(head);
  // When the head, two spaces and at least eight columns of path do not fit, the path is dropped
  // and only the head is fitted.
  if (headWidth + 2 + 8 > width) return fitted(head, width);
  return head + "  " + fitted(state.current, width - headWidth - 2);
}

void ProgressLine::update(const ProgressState& state) {
  if (_watcher) _watcher->progressed(state);
  if (!_enabled) return;
  // One column is left free so the cursor never wraps to the next line.
  show(describe(state, _width > 1 ? _width - 1 : 1));
}

void ProgressLine::update(std::string_view text) {
  if (!_enabled) return;
  show(fitted(text, _width > 1 ? _width - 1 : 1));
}

void ProgressLine::show(const std::string& line) {
  if (line == _shown) return;
  auto now = std::chrono::steady_clock::now();
  // The throttle applies only while something is shown, so the first draw after a clear always
  // goes out. A line skipped by the throttle is not drawn until a later update brings different
  // text.
  if (_interval.count() > 0 && !_shown.empty() && now - _lastDraw < _interval) return;
  _lastDraw = now;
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
