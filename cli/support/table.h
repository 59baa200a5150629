// Plain-text output for people: tables whose columns line up, and text made safe to
// show on a terminal (file names may hold newlines, escape sequences or bytes that
// are not UTF-8).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cli {

enum class Align { left, right };

// Where a column gives way when the table is wider than the terminal: not at all, at
// its start ("…/Movies/holiday.mov", for paths) or at its end ("Application ju…").
enum class Elide { none, start, end };

struct TableColumn {
  std::string title;
  Align align = Align::left;
  Elide elide = Elide::none;
};

// The width of the terminal standard output is on, or 0 (no limit) when it is not a
// terminal: output for a pipe or a file is never shortened.
std::size_t outputWidth();

class Table {
 public:
  explicit Table(std::vector<TableColumn> columns) : _columns(std::move(columns)) {}

  // Cells are shown through printableText(); missing cells are empty.
  void addRow(std::vector<std::string> cells);
  // Rows under the body (a total), set apart by a blank line.
  void addFooter(std::vector<std::string> cells);
  bool empty() const { return _rows.empty(); }

  // The table: a title line, the rows, then the footer; columns two spaces apart and
  // no trailing blanks. When the lines would be wider than `width` columns (0: no
  // limit), the columns that may give way are shortened, the widest first, each down
  // to its title's width at most.
  std::string render(std::size_t width) const;
  // Fitted to the terminal standard output is on (see outputWidth()).
  std::string render() const { return render(outputWidth()); }

 private:
  std::vector<TableColumn> _columns;
  std::vector<std::vector<std::string>> _rows;
  std::vector<std::vector<std::string>> _footer;
};

// `text` as every human table and message shows it: \n, \t and \r for those
// characters, \xHH for every other control character (escape sequences, and the C1
// controls U+0080 to U+009F byte by byte) and for each byte that is not part of valid
// UTF-8. Everything else passes through as it is.
std::string printableText(std::string_view text);
// Whether `text` is entirely valid UTF-8.
bool isValidUTF8(std::string_view text);
// Columns `text` takes on a terminal, counted as UTF-8 code points (a byte that is
// not part of a valid sequence counts as one).
std::size_t displayWidth(std::string_view text);
// `shown` (text already made printable) cut to `width` columns at the given side, an
// ellipsis standing for what was left out; never splits a character.
std::string elided(std::string_view shown, std::size_t width, Elide where);


}  // namespace tw::cli
