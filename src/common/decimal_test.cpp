/*
 * Checks parseSignedDecimal against one table of texts, widths and expected results. A single loop
 * runs the table with EXPECT_EQ, so a row that fails is reported with its text and width and the
 * rows after it still run.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

namespace {

struct DecimalCase {
  const char* text;
  int bits;
  // Empty where the text must be refused, which keeps a refusal apart from a parsed 0.
  std::optional<std::int64_t> value;
};

TEST(ParseSignedDecimal, AcceptsOnlyASignAndAsciiDigitsWithinRange) {
  // At the limits, the last value taken stands near the first one refused: 9223372036854775807 and
  // 9223372036854775808 both pass the check before the multiplication, and only the final digit
  // decides. 18446744073709551616 already fails before its last digit is added. Leading zeros
  // leave the value at 0, so they never use up the range.
  const DecimalCase cases[] = {
      {"640", 64, 640},
      {"+640", 64, 640},
      {"000640", 64, 640},
      {"1", 64, 1},
      {"0", 64, 0},
      {"+0", 64, 0},
      {"-0", 64, 0},
      {"-640", 64, -640},
      {"+", 64, std::nullopt},
      {"-", 64, std::nullopt},
      {"", 64, std::nullopt},
      {" 640", 64, std::nullopt},
      {"640 ", 64, std::nullopt},
      {"6 40", 64, std::nullopt},
      {"640\n", 64, std::nullopt},
      {"\t640", 64, std::nullopt},
      {"640px", 64, std::nullopt},
      {"640.0", 64, std::nullopt},
      {"6.4e2", 64, std::nullopt},
      {"6_40", 64, std::nullopt},
      {"0x280", 64, std::nullopt},
      {"6,40", 64, std::nullopt},
      {"++640", 64, std::nullopt},
      {"+-640", 64, std::nullopt},
      {"-+640", 64, std::nullopt},
      {"--640", 64, std::nullopt},
      {"\xef\xbc\x96\xef\xbc\x94\xef\xbc\x90", 64, std::nullopt},  // full-width 640
      {"\xd9\xa6\xd9\xa4\xd9\xa0", 64, std::nullopt},              // Arabic-Indic 640
      {"640\xc2\xa0", 64, std::nullopt},                           // no-break space
      {"9223372036854775807", 64, INT64_MAX},
      {"00009223372036854775807", 64, INT64_MAX},
      {"+9223372036854775807", 64, INT64_MAX},
      {"9223372036854775808", 64, std::nullopt},
      {"18446744073709551616", 64, std::nullopt},
      {"99999999999999999999999", 64, std::nullopt},
      {"-9223372036854775808", 64, INT64_MIN},
      {"-9223372036854775809", 64, std::nullopt},
      {"25", 32, 25},
      {"2147483647", 32, 2147483647},
      {"2147483648", 32, std::nullopt},
      {"4294967321", 32, std::nullopt},  // 2^32 + 25 must not wrap to 25
      {"29.97", 32, std::nullopt},
      {"-2147483648", 32, -2147483648LL},
      {"-2147483649", 32, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSignedDecimal(c.text, c.bits), c.value) << '"' << c.text << "\" " << c.bits;
  }
}

}  // namespace
