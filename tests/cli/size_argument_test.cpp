/*
 * Checks parseSizeArgument against its accepted forms: digits with an optional K, M, G or T suffix
 * in powers of a thousand (either case of k) and an optional B, with fractions floored to whole
 * bytes and the largest int64 value still accepted. Any other text gives an empty optional.
 */
#include "cli/support/size_argument.h"

#include <gtest/gtest.h>

#include <limits>

using tw::cli::parseSizeArgument;

TEST(SizeArgument, ParsesBytesAndDecimalSuffixes) {
  struct Case {
    const char* text;
    std::int64_t bytes;
  };
  const Case cases[] = {
      {"0", 0},
      {"999999", 999999},
      {"1K", 1000},
      {"1k", 1000},
      {"1M", 1000000},
      {"700kB", 700000},
      {"2.5G", 2500000000},
      {"1.0005K", 1000},  // rounded down to whole bytes
      {"3T", 3000000000000},
      {"12B", 12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSizeArgument(c.text), c.bytes) << c.text;
}

// "9300000T" is 9.3e18 bytes, past the int64 maximum of about 9.22e18, so it fails like any
// overflow.
TEST(SizeArgument, RejectsWhatIsNotASize) {
  for (const char* text : {"", "-1", "+1", " 1M", "1 M", "1M ", "M", ".5M", "1.M", "1.5", "1X", "1MBB", "1BB",
                           "1e6", "9223372036854775808", "9300000T", "0x10"}) {
    EXPECT_FALSE(parseSizeArgument(text).has_value()) << text;
  }
}
