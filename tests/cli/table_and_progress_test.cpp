/*
 * Exercises the terminal output helpers. Table aligns columns by display width rather than bytes,
 * escapes control characters and shrinks columns marked with Elide to fit a width. formatSize
 * writes byte counts in decimal or binary units. ProgressLine trims text from its start and draws
 * only when enabled. The streams are tmpfiles read back through contents, so every byte
 * ProgressLine writes, cursor returns and erase codes included, is compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/support/progress_line.h"
#include "cli/support/size_format.h"
#include "cli/support/table.h"

using namespace tw::cli;

namespace {

// Everything written to a temporary stream.
std::string contents(std::FILE* file) {
  // Buffered writes must reach the file, and the position must go back from the end; without
  // either step the read returns nothing.
  std::fflush(file);
  std::rewind(file);
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) out.append(buffer, n);
  return out;
}

}  // namespace

TEST(Table, AlignsColumnsAndEscapesControlCharacters) {
  Table table({{"SIZE", Align::right}, {"PATH", Align::left}});
  table.addRow({"3 MB", "/h/a.mov"});
  // "12.5 GB" is the widest size at 7 columns, so "3 MB" gets three spaces of padding. The newline
  // and ESC are printed as \n and \x1b, so a file name cannot break a row or colour the terminal.
  table.addRow({"12.5 GB", "/h/line\nbreak\x1b[31m"});
  table.addRow({"1 KB", "/h/r\xc3\xa9sum\xc3\xa9"});  // two-byte letters take one column each
  // The footer follows an empty line and aligns with the row columns.
  table.addFooter({"12.5 GB", "3 items"});
  EXPECT_EQ(table.render(),
            "   SIZE  PATH\n"
            "   3 MB  /h/a.mov\n"
            "12.5 GB  /h/line\\nbreak\\x1b[31m\n"
            "   1 KB  /h/r\xc3\xa9sum\xc3\xa9\n"
            "\n"
            "12.5 GB  3 items\n");
  // "r" and "é" take one column each, and the lone 0xff byte takes one: 3 in all.
  EXPECT_EQ(displayWidth("r\xc3\xa9" "\xff"), 3u);  // an invalid byte counts as one column
}

TEST(Table, GivesWayInItsMarkedColumnsToFitTheWidth) {
  Table table({{"SIZE", Align::right}, {"KIND", Align::left, Elide::end}, {"PATH", Align::left, Elide::start}});
  table.addRow({"3 MB", "application support", "/home/user/Library/Application Support/Editor"});
  table.addRow({"12 KB", "cache", "/home/user/x"});
  // A width of 0 means no limit, so nothing is elided.
  const std::string wide = table.render(0);  // no limit: as it is
  EXPECT_NE(wide.find("/home/user/Library/Application Support/Editor"), std::string::npos);

  const std::string fitted = table.render(43);
  std::size_t start = 0;
  for (std::size_t end; (end = fitted.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(displayWidth(fitted.substr(start, end - start)), 43u) << fitted;
  }
  EXPECT_NE(fitted.find("\u2026Support/Editor"), std::string::npos) << fitted;  // a path keeps its end
  // KIND is also marked for eliding but stays whole: PATH, the widest column, gives up the columns
  // that are needed.
  EXPECT_NE(fitted.find(" 3 MB  application support"), std::string::npos) << fitted;  // only the widest gave way
  // Too narrow for anything: each column keeps at least its title (or 8 columns).
  EXPECT_NE(table.render(10).find("PATH"), std::string::npos);
  // Four columns are "r", "é", "s" and the ellipsis, which counts as one column.
  EXPECT_EQ(elided("r\xc3\xa9sum\xc3\xa9s", 4, Elide::end), "r\xc3\xa9s\u2026");
}

TEST(SizeFormat, ShowsBytesInPowersOfAThousandOrOfTwo) {
  struct Case {
    std::int64_t bytes;
    const char* decimal;
    const char* binary;
  };
  // 999'999 rounds to "1 MB" rather than "1000 KB". 1'572'864 is exactly 1.5 MiB but 1.572864 MB,
  // shown as "1.6 MB". 1000 stays "1000 B" in binary because it is below 1024.
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {999, "999 B", "999 B"},
      {1000, "1 KB", "1000 B"},
      {1024, "1 KB", "1 KiB"},
      {999'499, "999 KB", "976 KiB"},
      {999'999, "1 MB", "977 KiB"},
      {1'572'864, "1.6 MB", "1.5 MiB"},
      {5'368'709'120, "5.37 GB", "5 GiB"},
      {-2048, "-2 KB", "-2 KiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatSize(c.bytes, SizeUnits::decimal), c.decimal) << c.bytes;
    EXPECT_EQ(formatSize(c.bytes, SizeUnits::binary), c.binary) << c.bytes;
  }
}

TEST(ProgressLine, FitsLongTextKeepingItsEnd) {
  EXPECT_EQ(ProgressLine::fitted("/short", 10), "/short");
  // Twelve columns hold the ellipsis plus the 11 characters of "holiday.mov".
  EXPECT_EQ(ProgressLine::fitted("/home/user/Movies/holiday.mov", 12), "\u2026holiday.mov");
  // The cut never splits a multi-byte character.
  EXPECT_EQ(ProgressLine::fitted("/x/\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\u2026\xc3\xa9\xc3\xa9");
  // The newline is escaped as Table does, so the line stays on one row.
  EXPECT_EQ(ProgressLine::fitted("a\nb", 10), "a\\nb");
}

TEST(ProgressLine, WritesOnlyWhenEnabledAndErasesItself) {
  std::FILE* quiet = std::tmpfile();
  {
    // When disabled, neither update nor destruction writes anything.
    ProgressLine line(quiet, false, 80);
    line.update("/some/path");
  }
  EXPECT_EQ(contents(quiet), "");
  std::fclose(quiet);

  std::FILE* shown = std::tmpfile();
  {
    ProgressLine line(shown, true, 80);
    line.update("/a");
    line.update("/a");  // unchanged: not redrawn
    line.update("/b");
  }
  // Each draw starts with \r and ends with ESC[K to clear what is left of an older, longer line.
  // The repeated "/a" adds nothing, and destruction erases the line with \r ESC[K.
  EXPECT_EQ(contents(shown), "\r/a\x1b[K\r/b\x1b[K\r\x1b[K");
  std::fclose(shown);
}
