/*
 * Turns arbitrary bytes into text a terminal shows literally, and lays rows of such text out as
 * aligned columns. printableText escapes control characters and bytes outside valid UTF-8.
 * displayWidth counts the resulting code points as columns, and elided cuts a cell to a column
 * count at one side. Table::render passes every body and footer cell through printableText and
 * sizes each column to its widest title or cell. When a positive limit is exceeded, it narrows the
 * columns that may give way, then has elided trim their cells to the new widths. outputWidth
 * supplies that limit from the terminal size.
 */
#include "cli/support/table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

namespace tw::cli {

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when the bytes there
// do not form one (a stray continuation byte, a truncated or overlong sequence, a
// surrogate, a code point above U+10FFFF).
std::size_t validSequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(0);
  // The lead byte decides the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
  // 11110xxx four. A continuation byte, or a byte from 0xf8 up, gives 0.
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  // Also rejects a sequence cut off by the end of `text`, so the continuation checks below never
  // read past it.
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
  }
  if (length == 2 && c < 0xc2) return 0;                          // overlong
  if (length == 3 && c == 0xe0 && byte(1) < 0xa0) return 0;       // overlong
  if (length == 3 && c == 0xed && byte(1) >= 0xa0) return 0;      // surrogate
  if (length == 4 && c == 0xf0 && byte(1) < 0x90) return 0;       // overlong
  if (length == 4 && (c > 0xf4 || (c == 0xf4 && byte(1) >= 0x90))) return 0;  // above U+10FFFF
  return length;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Writes four characters in lowercase hex; for example, byte 0xab becomes \xab.
void appendHexEscape(std::string& out, unsigned char c) {
  static const char* const kHex = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

}  // namespace

// Walks the text one sequence at a time and stops at the first that fails. An empty string is
// valid.
bool isValidUTF8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = validSequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string printableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = validSequenceLength(text.substr(i));
    if (length == 0) {  // not text: shown as the byte it is
      appendHexEscape(out, c);
      // Advances by one byte only, so the following bytes are examined afresh. For example, 0xe2
      // followed by 'A' gives \xe2 and then A.
      ++i;
      continue;
    }
    // Single-byte C0 controls and DEL. Newline, tab and carriage return get their short escapes,
    // and the rest become \xHH.
    if (length == 1 && (c < 0x20 || c == 0x7f)) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: appendHexEscape(out, c);
      }
    } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // U+0080 to U+009F: control characters some terminals obey (U+009B starts a sequence).
      appendHexEscape(out, c);
      appendHexEscape(out, static_cast<unsigned char>(text[i + 1]));
    } else {
      // Printable ASCII and every other valid sequence are copied unchanged.
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // Uses the same lead-byte rule without the overlong and range checks. An unknown lead byte, or
    // a sequence with missing or wrong continuation bytes, counts as one column and moves on one
    // byte. For example, 0xc3 0xa9 counts as one column.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    bool valid = i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    i += valid ? length : 1;
    ++width;
  }
  return width;
}

std::string elided(std::string_view shown, std::size_t width, Elide where) {
  // Nothing is cut when the text already fits or the column never gives way.
  if (where == Elide::none || displayWidth(shown) <= width) return std::string(shown);
  if (width == 0) return {};
  // One column is reserved for the ellipsis: width 5 keeps 4 code points plus the ellipsis.
  const std::size_t keep = width - 1;
  std::size_t columns = 0;
  if (where == Elide::start) {
    std::size_t start = shown.size();
    // Steps back one code point per column by skipping continuation bytes, so the cut always lands
    // on a lead byte.
    while (start > 0 && columns < keep) {
      --start;
      while (start > 0 && isContinuationByte(shown[start])) --start;
      ++columns;
    }
    return "\u2026" + std::string(shown.substr(start));
  }
  std::size_t end = 0;
  // Steps forward one code point per column, taking its continuation bytes with it.
  while (end < shown.size() && columns < keep) {
    ++end;
    while (end < shown.size() && isContinuationByte(shown[end])) ++end;
    ++columns;
  }
  return std::string(shown.substr(0, end)) + "\u2026";
}

std::size_t outputWidth() {
  struct winsize size {};
  // Only a terminal reports a size. A failed ioctl or a zero column count is treated like a pipe
  // and gives 0 (no limit).
  if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 0;
}

void Table::addRow(std::vector<std::string> cells) { _rows.push_back(std::move(cells)); }

void Table::addFooter(std::vector<std::string> cells) { _footer.push_back(std::move(cells)); }

std::string Table::render(std::size_t limit) const {
  const std::size_t columnCount = _columns.size();
  // Copies a row into exactly columnCount printable cells: extra cells are dropped and missing
  // ones stay empty.
  auto shown = [&](const std::vector<std::string>& row) {
    std::vector<std::string> cells(columnCount);
    for (std::size_t i = 0; i < columnCount && i < row.size(); ++i) cells[i] = printableText(row[i]);
    return cells;
  };
  std::vector<std::string> titles;
  for (const auto& column : _columns) titles.push_back(column.title);
  std::vector<std::vector<std::string>> body, footer;
  for (const auto& row : _rows) body.push_back(shown(row));
  for (const auto& row : _footer) footer.push_back(shown(row));

  std::vector<std::size_t> widths(columnCount, 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < columnCount; ++i) widths[i] = std::max(widths[i], displayWidth(cells[i]));
  };
  measure(titles);
  for (const auto& cells : body) measure(cells);
  for (const auto& cells : footer) measure(cells);

  // Too wide for the terminal: the columns that may give way are shortened, the widest
  // first, until the lines fit or each is down to its title.
  const std::size_t gaps = columnCount > 0 ? 2 * (columnCount - 1) : 0;
  auto total = [&] { return std::accumulate(widths.begin(), widths.end(), gaps); };
  if (limit > 0 && total() > limit) {
    for (;;) {
      std::size_t widest = columnCount;
      for (std::size_t i = 0; i < columnCount; ++i) {
        // A column may shrink only if it can elide and is still wider than its floor, which is the
        // larger of its title width and 8.
        if (_columns[i].elide == Elide::none || widths[i] <= std::max<std::size_t>(displayWidth(titles[i]), 8)) continue;
        if (widest == columnCount || widths[i] > widths[widest]) widest = i;
      }
      // Stops when no column can shrink further or the table fits, so the result may still exceed
      // the limit.
      if (widest == columnCount || total() <= limit) break;
      const std::size_t floor = std::max<std::size_t>(displayWidth(titles[widest]), 8);
      // Removes the excess from the widest column, but not below its floor. Example: limit 60,
      // total 75, widest 40 with floor 8 becomes 40 − min(32, 15) = 25, and the table fits.
      widths[widest] = std::max(floor, widths[widest] - std::min(widths[widest] - floor, total() - limit));
    }
    // Only body and footer cells are cut. Titles need no cut, since no width drops below its
    // title's.
    for (auto* rows : {&body, &footer}) {
      for (auto& cells : *rows) {
        for (std::size_t i = 0; i < columnCount; ++i) cells[i] = elided(cells[i], widths[i], _columns[i].elide);
      }
    }
  }

  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < columnCount; ++i) {
      std::size_t pad = widths[i] - displayWidth(cells[i]);
      bool last = i + 1 == columnCount;
      if (i > 0) text += "  ";
      // Right-aligned cells are padded before the text and left-aligned cells after it, except in
      // the last column. Trailing blanks are trimmed below, so no line ends in spaces.
      if (_columns[i].align == Align::right) text.append(pad, ' ');
      text += cells[i];
      if (_columns[i].align == Align::left && !last) text.append(pad, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  };
  line(titles);
  for (const auto& cells : body) line(cells);
  // Footer rows, when there are any, follow a blank line.
  if (!footer.empty()) {
    out += '\n';
    for (const auto& cells : footer) line(cells);
  }
  return out;
}


}  // namespace tw::cli
