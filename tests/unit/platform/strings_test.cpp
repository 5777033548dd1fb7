#include "platform/strings.h"

#include <gtest/gtest.h>

#include "tests/support/messagebox_recorder.h"

namespace {

TEST(Utf8ToUtf16, DecodesAndReplacesInvalidSequences) {
  struct Case {
    const char* name;
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte to a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.name;
}

TEST(Utf16ToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

// FromUtf8 keeps at most 8191 units and warns from 8191 decoded units on.
TEST(FromUtf8, LimitsAndWarnings) {
  const std::string pair = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    const char* name;
    std::string input;
    std::size_t expectedUnits;
    bool warns;
  } cases[] = {
      {"8190 units", std::string(8190, 'a'), 8190, false},
      {"8191 units", std::string(8191, 'a'), 8191, true},
      {"8192 units", std::string(8192, 'a'), 8191, true},
      {"pair would straddle the cut", std::string(8190, 'a') + pair, 8190, true},
      {"pair ends exactly at the cut", std::string(8189, 'a') + pair + "b", 8191, true},
  };
  for (const auto& c : cases) {
    MessageBoxRecorder boxes;
    const std::u16string result = FromUtf8(c.input);
    EXPECT_EQ(result.size(), c.expectedUnits) << c.name;
    ASSERT_EQ(boxes.Boxes().size(), c.warns ? 1u : 0u) << c.name;
    if (c.warns) {
      const auto recorded = boxes.Boxes();
      const auto& box = recorded[0];
      EXPECT_EQ(box.caption, u"Warning");
      EXPECT_EQ(box.flags, unsigned{MB_ICONWARNING});
      EXPECT_EQ(box.text, TooLongMessage(Utf8ToUtf16(c.input))) << c.name;
    }
  }
}

// ToUtf8 keeps at most 4095 bytes and never cuts a character in two.
TEST(ToUtf8, LimitsAndWarnings) {
  const std::u16string euro = u"\u20AC";  // three bytes
  struct Case {
    const char* name;
    std::u16string input;
    std::size_t expectedBytes;
    bool warns;
  } cases[] = {
      {"4094 bytes", std::u16string(4094, u'a'), 4094, false},
      {"4095 bytes", std::u16string(4095, u'a'), 4095, true},
      {"4096 bytes", std::u16string(4096, u'a'), 4095, true},
      {"character straddles the cut", std::u16string(4093, u'a') + euro, 4093, true},
      {"character ends at the cut", std::u16string(4092, u'a') + euro + u"b", 4095, true},
      {"four-byte character straddles", std::u16string(4092, u'a') + u"\U0001F600", 4092, true},
  };
  for (const auto& c : cases) {
    MessageBoxRecorder boxes;
    const std::string result = ToUtf8(c.input);
    EXPECT_EQ(result.size(), c.expectedBytes) << c.name;
    EXPECT_EQ(Utf8ToUtf16(result), c.input.substr(0, Utf8ToUtf16(result).size())) << c.name;
    ASSERT_EQ(boxes.Boxes().size(), c.warns ? 1u : 0u) << c.name;
    if (c.warns) {
      EXPECT_EQ(boxes.Boxes()[0].text, TooLongMessage(c.input)) << c.name;
    }
  }
}

// The warning quotes the start of the text: a hostile list's 50 MB path
// must not become a 50 MB box.
TEST(TooLongMessage, QuotesAtMostTheFirstUnits) {
  const std::u16string smile = u"\U0001F600";
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {"short text whole", u"abc", u"Too long: \"abc\""},
      {"exactly the limit", std::u16string(300, u'a'), u"Too long: \"" + std::u16string(300, u'a') + u"\""},
      {"one more", std::u16string(301, u'a'), u"Too long: \"" + std::u16string(300, u'a') + u"...\""},
      {"a pair is not split", std::u16string(299, u'a') + smile, u"Too long: \"" + std::u16string(299, u'a') + u"...\""},
  };
  for (const auto& c : cases) EXPECT_EQ(TooLongMessage(c.text), c.expected) << c.name;

  MessageBoxRecorder boxes;
  const std::string huge(50 << 20, 'x');
  EXPECT_EQ(FromUtf8(huge).size(), kFromUtf8MaxUnits);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_LT(boxes.Boxes()[0].text.size(), 320u);
}

}  // namespace
