/*
 * Checks that a status text is composed from a language entry and an argument, and that the
 * argument can be taken back out of the shown text.
 */
#include <gtest/gtest.h>

#include "Units/DownloaderThread/run/status.h"

namespace {

// Language A's entries end in a blank, language B's in "%s".
TEST(ComposeStatus, BothLanguagesShapes) {
  // The argument goes in as plain text: "%s" put into "x %s" shows "x %s" and is not replaced
  // again.
  struct Case {
    std::u16string entry, argument, shown;
  } cases[] = {
      {u"Downloading ", u"data\\a.txt", u"Downloading data\\a.txt"},
      {u"\u062A\u062D\u0645\u064A\u0644 %s", u"data\\a.txt", u"\u062A\u062D\u0645\u064A\u0644 data\\a.txt"},
      {u"Could not update files", u"", u"Could not update files"},
      {u"Downloading ", u"100%s", u"Downloading 100%s"},
      {u"x %s", u"%s", u"x %s"},
      {u"", u"p", u"p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeStatus(c.entry, c.argument), c.shown);
    EXPECT_EQ(StatusArgument(c.shown, c.entry), c.argument) << "the inverse recovers the argument";
  }
}

TEST(StatusArgument, ShortShownTextGivesEmpty) {
  EXPECT_EQ(StatusArgument(u"Down", u"Downloading "), u"");
  EXPECT_EQ(StatusArgument(u"ab", u"abc %s"), u"");
  EXPECT_EQ(StatusArgument(u"Downloading ", u"Downloading "), u"");
}

}  // namespace
