#include "app/console_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalText, ControlCharactersAreShownEscaped) {
  // Some literals are split after a hex escape, which would otherwise take in the digit that
  // follows.
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain", "data\\My Maps\\a.txt", "data\\My Maps\\a.txt"},
      {"UTF-8 kept", "d\xC3\xA9j\xC3\xA0\\\xE2\x82\xAC \xF0\x9F\x8E\xAE", "d\xC3\xA9j\xC3\xA0\\\xE2\x82\xAC \xF0\x9F\x8E\xAE"},
      {"window title (OSC)", "\x1B]0;owned\x07.txt", "\\x1B]0;owned\\x07.txt"},
      {"screen clear (CSI)", "\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H"},
      {"line controls", "a\rb\nc\td\be", "a\\x0Db\\x0Ac\\x09d\\x08e"},
      {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
      {"C1 CSI and OSC", "\xC2\x9B" "2J \xC2\x9D" "0;t", "\\u009B2J \\u009D0;t"},
      {"first printable after C1", "\xC2\xA0", "\xC2\xA0"},
      {"stray and cut bytes", "a\xFF\x9B b\xE2\x82", "a\\xFF\\x9B b\\xE2\\x82"},
      {"overlong and surrogate", "\xC0\x9B \xED\xA0\x80", "\\xC0\\x9B \\xED\\xA0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.what;
}

}  // namespace
