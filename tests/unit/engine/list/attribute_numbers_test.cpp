/*
 * Pins down two number readers that treat bad input in opposite ways. ParseSize is lenient: it
 * reads as far as the digits go, gives 0 when there are none and clamps at the 64-bit limits.
 * ParseTimestamp takes bare hexadecimal digits and throws EConvertError for anything else.
 */
#include "Units/DownloaderThread/list/attribute_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/exceptions.h"

namespace {

// In "  12abc" the blanks are skipped and reading ends at the a, giving 12. Only one sign is
// taken, so "+-5" has no digits and gives 0. Hexadecimal clamps too: sixteen F's give the maximum,
// not -1.
TEST(ParseSize, Forms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"", 0},
      {"1234", 1234},
      {"0x10", 16},
      {"0X1f", 31},
      {"  12abc", 12},
      {"\t\n+7", 7},
      {"-5", -5},
      {"-0x10", -16},
      {"+-5", 0},
      {"010", 10},  // decimal, not octal
      {"0x", 0},
      {"0xg", 0},
      {"999999999999999999", 999999999999999999},  // the longest that cannot overflow
      {"1000000000000000000", 1000000000000000000},
      {"12 ", 12},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"0xFFFFFFFFFFFFFFFF", kMax},
      {"0x7FFFFFFFFFFFFFFF", kMax},
      {"0x8000000000000000", kMax},
      {"-0x8000000000000000", kMin},
      {"-0x8000000000000001", kMin},
      {"-1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseTimestamp, HexAfterPrefix) {
  EXPECT_EQ(ParseTimestamp("1"), 1);
  EXPECT_EQ(ParseTimestamp("00000000000000ff"), 255);
  EXPECT_EQ(ParseTimestamp("FFFFFFFFFFFFFFFF"), -1) << "16 digits with the top bit set are negative";
  EXPECT_EQ(ParseTimestamp("8000000000000000"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ParseTimestamp("0000000000000000001"), 1) << "leading zeros do not overflow";
}

// The message quotes the text with 0x put before it, so empty text shows as '0x'. Seventeen digits
// fail here because the first is not zero.
TEST(ParseTimestamp, ConversionErrorsNameTheText) {
  struct Case {
    const char* text;
    const char16_t* message;
  } cases[] = {
      {"", u"'0x' is not a valid integer value"},
      {"12g", u"'0x12g' is not a valid integer value"},
      {" 12", u"'0x 12' is not a valid integer value"},
      {"-1", u"'0x-1' is not a valid integer value"},
      {"10000000000000000", u"'0x10000000000000000' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    try {
      ParseTimestamp(c.text);
      // Without this line, a call that returned normally would pass unnoticed.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
