#include "cli/support/table.h"

#include <algorithm>

namespace tw::cli {

std::string printableText(std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '\n': out.push_back('n'); break;
      case '\t': out.push_back('t'); break;
      case '\r': out.push_back('r'); break;
      default:
        out.push_back('x');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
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

void Table::addRow(std::vector<std::string> cells) { _rows.push_back(std::move(cells)); }

void Table::addFooter(std::vector<std::string> cells) { _footer.push_back(std::move(cells)); }

std::string Table::render() const {
  const std::size_t columnCount = _columns.size();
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

  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < columnCount; ++i) {
      std::size_t pad = widths[i] - displayWidth(cells[i]);
      bool last = i + 1 == columnCount;
      if (i > 0) text += "  ";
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
  if (!footer.empty()) {
    out += '\n';
    for (const auto& cells : footer) line(cells);
  }
  return out;
}

void Table::print(std::FILE* out) const {
  std::string text = render();
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace tw::cli
