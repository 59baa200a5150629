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

struct TableColumn {
  std::string title;
  Align align = Align::left;
};

class Table {
 public:
  explicit Table(std::vector<TableColumn> columns) : _columns(std::move(columns)) {}

  // Cells are shown through printableText(); missing cells are empty.
  void addRow(std::vector<std::string> cells);
  // Rows under the body (a total), set apart by a blank line.
  void addFooter(std::vector<std::string> cells);
  bool empty() const { return _rows.empty(); }

  // The table: a title line, the rows, then the footer; columns two spaces apart and
  // no trailing blanks.
  std::string render() const;
  void print(std::FILE* out) const;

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

}  // namespace tw::cli
