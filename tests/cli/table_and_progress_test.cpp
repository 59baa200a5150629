#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/support/progress_line.h"
#include "cli/support/table.h"

using namespace tw::cli;

namespace {

// Everything written to a temporary stream.
std::string contents(std::FILE* file) {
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
  table.addRow({"12.5 GB", "/h/line\nbreak\x1b[31m"});
  table.addRow({"1 KB", "/h/r\xc3\xa9sum\xc3\xa9"});  // two-byte letters take one column each
  table.addFooter({"12.5 GB", "3 items"});
  EXPECT_EQ(table.render(),
            "   SIZE  PATH\n"
            "   3 MB  /h/a.mov\n"
            "12.5 GB  /h/line\\nbreak\\x1b[31m\n"
            "   1 KB  /h/r\xc3\xa9sum\xc3\xa9\n"
            "\n"
            "12.5 GB  3 items\n");
  EXPECT_EQ(displayWidth("r\xc3\xa9" "\xff"), 3u);  // an invalid byte counts as one column
}

TEST(ProgressLine, FitsLongTextKeepingItsEnd) {
  EXPECT_EQ(ProgressLine::fitted("/short", 10), "/short");
  EXPECT_EQ(ProgressLine::fitted("/home/user/Movies/holiday.mov", 12), "\u2026holiday.mov");
  // The cut never splits a multi-byte character.
  EXPECT_EQ(ProgressLine::fitted("/x/\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\u2026\xc3\xa9\xc3\xa9");
  EXPECT_EQ(ProgressLine::fitted("a\nb", 10), "a\\nb");
}

TEST(ProgressLine, WritesOnlyWhenEnabledAndErasesItself) {
  std::FILE* quiet = std::tmpfile();
  {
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
  EXPECT_EQ(contents(shown), "\r/a\x1b[K\r/b\x1b[K\r\x1b[K");
  std::fclose(shown);
}
