// The one progress line every command shows while it works: on standard error, only
// when that is a terminal, rewritten in place ("\r" and erase to the end of the line)
// and fitted to the terminal's width. It shows what the command is doing, how far it
// is (never below 0 % or above 100 %), counts of items and bytes, and the current
// path made printable, with the start of a long path giving way.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tw::cli {

struct ProgressState {
  std::string activity;              // "Measuring", "Looking for duplicates"
  std::optional<double> fraction;    // 0…1 when known; values outside are clamped
  std::optional<std::uint64_t> items;
  std::optional<std::int64_t> bytes;
  std::string current;               // the path being looked at, as raw bytes
};

// Someone else following the same reports: the page of `tidewell ui` shows them, and
// may ask the work to end early. Called on the command's thread.
class ProgressWatcher {
 public:
  virtual ~ProgressWatcher() = default;
  virtual void progressed(const ProgressState& state) = 0;
  // True once the work should end early: the searches then stop their finder and
  // return what they have.
  virtual bool stopRequested() const = 0;
};

class ProgressLine {
 public:
  // Enabled when `out` is a terminal; the width is the terminal's. Redraws at most
  // every 50 ms.
  explicit ProgressLine(std::FILE* out = stderr);
  // For tests: enabled or not, with a fixed width, redrawing on every change.
  ProgressLine(std::FILE* out, bool enabled, std::size_t width);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return _enabled; }
  // Every update(state) also goes to `watcher` (kept by the caller), terminal or not.
  void setWatcher(ProgressWatcher* watcher) { _watcher = watcher; }
  bool stopRequested() const { return _watcher && _watcher->stopRequested(); }
  void update(const ProgressState& state);
  // Replaces the line with `text` (made printable and fitted).
  void update(std::string_view text);
  // Erases the line (before the command prints anything).
  void clear();

  // Erases the line shown by the progress line alive now, if any: output and messages
  // call this first, so a progress line never stays behind.
  static void clearActive();

  // `state` as one line of at most `width` columns.
  static std::string describe(const ProgressState& state, std::size_t width);
  // `text` made printable and fitted into `width` columns.
  static std::string fitted(std::string_view text, std::size_t width);

 private:
  void show(const std::string& line);

  std::FILE* _out;
  bool _enabled;
  std::size_t _width;
  std::chrono::milliseconds _interval{0};
  std::chrono::steady_clock::time_point _lastDraw{};
  std::string _shown;
  ProgressLine* _previous = nullptr;
  ProgressWatcher* _watcher = nullptr;
};

}  // namespace tw::cli
