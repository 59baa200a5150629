// The shared layer every command prints through: escaping, JSON items and names that
// are not UTF-8, sizes, measures, progress, duplicate totals.
#include <fcntl.h>
#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "cli/support/disk_measure.h"
#include "cli/support/duplicate_groups.h"
#include "cli/support/json_output.h"
#include "cli/support/listing.h"
#include "cli/support/progress_line.h"
#include "cli/support/size_argument.h"
#include "cli/support/table.h"
#include "tests/support/temp_dir.h"

using namespace tw::cli;
using tw::test::TempDir;

TEST(PrintableText, EscapesEveryControlAndEveryByteThatIsNotText) {
  struct Case {
    std::string raw, shown;
  };
  // Valid UTF-8 passes through unchanged; tab, newline and carriage return get letter escapes,
  // other controls \x with two hex digits, and each byte of invalid UTF-8 is escaped on its own.
  const Case cases[] = {
      {"plain/r\xc3\xa9sum\xc3\xa9.txt", "plain/r\xc3\xa9sum\xc3\xa9.txt"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},   // the one-character terminal escape
      {"bad\xff\xfe", "bad\\xff\\xfe"},         // not UTF-8
      {"cut\xc3", "cut\\xc3"},                  // a truncated sequence
      {"over\xc0\xaf", "over\\xc0\\xaf"},       // an overlong slash
  };
  for (const auto& c : cases) EXPECT_EQ(printableText(c.raw), c.shown) << c.shown;
  EXPECT_TRUE(isValidUTF8("r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x93\x81"));
  EXPECT_FALSE(isValidUTF8("x\xff"));
  EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // a surrogate
}

TEST(JsonItems, KeepTheOneShapeAndCarryNamesThatAreNotUTF8Exactly) {
  // The dump fixes the key order of a plain item as path, size, type.
  Json plain = itemJSON("/h/a.bin", 12, "file");
  EXPECT_EQ(plain.dump(), R"({"path":"/h/a.bin","size":12,"type":"file"})");

  // A name that is not UTF-8 gets path_bytes next to a readable path in which the bad byte becomes
  // U+FFFD and the newline stays a plain character.
  const std::string odd = "/h/caf\xe9\n.bin";  // Latin-1 é and a newline
  Json item = itemJSON(odd, 3, "file");
  ASSERT_TRUE(item.contains("path_bytes"));
  EXPECT_EQ(item["path"], "/h/caf\xef\xbf\xbd\n.bin");  // readable, with U+FFFD
  // Written out and parsed back, the item still yields the original bytes, not the readable form.
  EXPECT_EQ(pathFromJSON(Json::parse(dumpJSON(item))), odd);
  EXPECT_EQ(pathFromJSON(plain), "/h/a.bin");

  // Padding follows the input length: one byte gives two characters and "==", two give three and
  // "=", three give four with none.
  EXPECT_EQ(encodeBase64(""), "");
  EXPECT_EQ(encodeBase64("f"), "Zg==");
  EXPECT_EQ(encodeBase64("fo"), "Zm8=");
  EXPECT_EQ(encodeBase64("foo"), "Zm9v");
  // Bytes that are not text, including a NUL, must come back unchanged.
  for (std::string bytes : {std::string("\xff\x00\x80", 3), std::string("ab\xfe\xfd")}) {
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
  }
  EXPECT_FALSE(decodeBase64("Zg="));
  // Malformed input gives no value: more padding than any group takes, or data after padding.
  EXPECT_FALSE(decodeBase64("Z===").has_value());
  EXPECT_FALSE(decodeBase64("Zg==Zg==").has_value());
}

TEST(SizeArgument, BinaryAndDecimalSuffixesAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> bytes;
  };
  // Binary suffixes, in any case, multiply by powers of 1024 and decimal ones by powers of 1000:
  // 2.5GiB is 2.5 × 1,073,741,824 = 2,684,354,560.
  const Case cases[] = {
      {"1MiB", 1048576},
      {"1mib", 1048576},
      {"1Ki", 1024},
      {"2.5GiB", 2684354560},
      {"1TiB", std::int64_t{1} << 40},
      {"1PB", 1000000000000000},
      {"1MB", 1000000},
      {"0x1p10", std::nullopt},  // hexadecimal
      {" 5K", std::nullopt},     // blanks
      {"5K ", std::nullopt},
      {"1e19", std::nullopt},    // exponent
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1KiBB", std::nullopt},
      {"1iB", std::nullopt},
      {"9223372036854775808", std::nullopt},  // one past the largest count
      {"8192PiB", std::nullopt},             // overflows through the multiplier
      {"8191PiB", std::int64_t{8191} << 50},
  };
  // 8192PiB is 2^13 × 2^50 = 2^63, one past the largest int64_t, so it is refused; 8191PiB still
  // fits.
  for (const auto& c : cases) EXPECT_EQ(parseSizeArgument(c.text), c.bytes) << c.text;
}

TEST(SizeArgument, OptionRefusesWhatIsNotASizeAsAUsageError) {
  CLI::App app;
  // bytes starts at 7 so the first parse visibly changes it to 2048.
  std::int64_t bytes = 7;
  addSizeOption(&app, "--min", bytes, "minimum");
  app.parse(std::vector<std::string>{"2KiB", "--min"});  // parse() takes the arguments reversed
  EXPECT_EQ(bytes, 2048);
  // The refusal surfaces as CLI11's ValidationError, a usage error, not a value that was quietly
  // clamped.
  EXPECT_THROW(app.parse(std::vector<std::string>{"1e19", "--min"}), CLI::ValidationError);
  // The help text names the value SIZE.
  EXPECT_NE(app.help().find("SIZE"), std::string::npos);
}

class DiskMeasureTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(DiskMeasureTest, FilesAndFoldersShareOneMeasureAndHardLinksCountOnce) {
  // A sparse file: 5 GB long, almost nothing allocated.
  std::string sparse = tmp.makeDir("box") + "/sparse.img";
  // ftruncate makes the file 5 GB long without writing data, which leaves a hole where the file
  // system supports sparse files.
  int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 5'000'000'000), 0);
  ::close(fd);
  std::string data = tmp.writeFile("box/data.bin", 100000);
  // again.bin becomes a second name for data.bin's data.
  ASSERT_EQ(::link(data.c_str(), (tmp / "box/again.bin").c_str()), 0);

  // The allocated measure counts disk blocks: the sparse file stays under 1 MB, and the folder
  // counts data.bin once, so it stays under 200,000 bytes.
  auto allocated = DiskMeasure(SizeMeasure::allocated).measureAll({sparse, tmp / "box"});
  const auto& file = allocated[0];
  const auto& folder = allocated[1];
  EXPECT_LT(file.bytes, 1'000'000);
  EXPECT_GE(folder.bytes, 100000);
  EXPECT_LT(folder.bytes, 2 * 100000);  // the two names of data.bin count once
  EXPECT_TRUE(folder.complete());

  // Measures in one measureAll call share what has already been counted: data is inside box, so
  // measuring it again adds 0, and a missing path reports ENOENT instead of a size.
  auto apparent = DiskMeasure(SizeMeasure::apparent).measureAll({sparse, tmp / "box", data, tmp / "nothing"});
  const auto& sparseLength = apparent[0];
  const auto& box = apparent[1];
  EXPECT_EQ(sparseLength.bytes, 5'000'000'000);
  struct stat st {};
  ::stat((tmp / "box").c_str(), &st);
  std::int64_t folderEntry = st.st_size;  // the folder's own length, as du counts it
  // box is the sparse length plus data.bin counted once plus the folder's own length; again.bin
  // adds nothing.
  EXPECT_EQ(box.bytes, 5'000'000'000 + 100000 + folderEntry);
  // Measured again in the same run, the file the folder already counted adds nothing.
  EXPECT_EQ(apparent[2].bytes, 0);
  EXPECT_EQ(apparent[3].error, ENOENT);
}

TEST(ProgressLine, ShowsClampedFiguresAndAnEscapedPathWithinTheWidth) {
  // A fraction of -0.01 clamps to 0%, counts get thousands separators, and 2,500,000 bytes shows
  // as 2.5 MB.
  ProgressState state{"Looking", -0.01, 1234, 2'500'000, "/h/new\nline/\x1b[2Jfile"};
  std::string line = ProgressLine::describe(state, 200);
  EXPECT_EQ(line, "Looking    0%  1,234 items  2.5 MB  /h/new\\nline/\\x1b[2Jfile");
  state.fraction = 1.7;
  EXPECT_NE(ProgressLine::describe(state, 200).find(" 100%"), std::string::npos);
  // A fraction that is not a number also shows as 0%.
  state.fraction = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(ProgressLine::describe(state, 200).find("   0%"), std::string::npos);
  // Whatever the width, the line never takes up more columns than it was given.
  for (std::size_t width : {10u, 30u, 45u}) {
    EXPECT_LE(displayWidth(ProgressLine::describe(state, width)), width) << width;
  }
  // Narrow, the figures stay and the start of the path gives way.
  EXPECT_EQ(ProgressLine::describe({"Looking", std::nullopt, 3, std::nullopt, "/very/long/path/name"}, 28),
            "Looking  3 items  \u2026path/name");
}

TEST(ProgressLine, ErasedBeforeAnyOutputSoNoLineStaysBehind) {
  std::FILE* shown = std::tmpfile();
  {
    ProgressLine line(shown, true, 40);
    line.update("/a");
    ProgressLine::clearActive();  // what every write and message does first
    std::fputs("result\n", shown);
  }
  std::fflush(shown);
  std::rewind(shown);
  char buffer[128] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, shown);
  // update writes a carriage return, the path and an erase-to-end; clearActive returns and erases
  // again before the result, so nothing of the progress line is left in front of it.
  EXPECT_EQ(std::string(buffer, n), "\r/a\x1b[K\r\x1b[Kresult\n");
  std::fclose(shown);
}

TEST(DuplicateTotals, AFolderAndItsOwnSubfolderCountOnce) {
  TempDir tmp;
  // A and B hold the same file under x; C/g.bin and D/g.bin match, and D/h.bin is made a hard link
  // to D/g.bin.
  tmp.writeFile("A/x/f.bin", 100);
  tmp.writeFile("B/x/f.bin", 100);
  tmp.writeFile("C/g.bin", 50);
  tmp.writeFile("D/g.bin", 50);
  ASSERT_EQ(::link((tmp / "D/g.bin").c_str(), (tmp / "D/h.bin").c_str()), 0);
  auto member = [](const std::string& path, std::int64_t size) {
    return tw::Duplicate::file(tw::File(tw::URL::fileURL(path), size));
  };
  // The groups nest: the folders A and B, their x subfolders, and the files inside those, followed
  // by g with its hard link.
  tw::DuplicateGroups groups{
      {member(tmp / "A", 100), member(tmp / "B", 100)},
      {member(tmp / "A/x", 100), member(tmp / "B/x", 100)},                // inside the removed B
      {member(tmp / "A/x/f.bin", 100), member(tmp / "B/x/f.bin", 100)},    // inside it too
      {member(tmp / "C/g.bin", 50), member(tmp / "D/g.bin", 50), member(tmp / "D/h.bin", 50)},  // h is g's hard link
  };
  // Allocated bytes of a tree path, as st_blocks × 512, the figures the expected total is built
  // from.
  auto blocks = [&](const std::string& relative) {
    struct stat st {};
    EXPECT_EQ(::lstat((tmp / relative).c_str(), &st), 0);
    return static_cast<std::int64_t>(st.st_blocks) * 512;
  };
  // B with everything in it, once; g's data, whose two names both go, once.
  EXPECT_EQ(totalReclaimable(groups), blocks("B") + blocks("B/x") + blocks("B/x/f.bin") + blocks("D/g.bin"));

  // listed[0] is the folder group A/B, the group the JSON checks below describe.
  auto listed = rankDuplicateGroups(groups, true);
  Json json = groupJSON(listed[0]);
  EXPECT_EQ(json["type"], "folder");
  EXPECT_EQ(json["size"], 100);
  EXPECT_TRUE(json.contains("reclaimable"));
  // The second member of that group is B, as a full path.
  EXPECT_EQ(json["items"][1]["path"], tmp / "B");
}
