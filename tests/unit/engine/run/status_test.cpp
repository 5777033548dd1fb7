#include <gtest/gtest.h>

#include "forms/stringlist.h"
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

// A skin's string table made before the resumed download's entry shows that
// line with its downloading entry; a table that has it, with its own.
TEST(StatusEntry, AResumedDownloadFallsBackToTheDownloadingEntry) {
  TStringList older, newer;
  for (const char16_t* text : {u"Colus|Colus", u"Checking files, please wait...", u"Checking ", u"Could not update files",
                               u"Downloading ", u"Extracting ", u"You may start the game", u"All files are up to date",
                               u"Downloading updates list", u"Update Failed", u"Loading..."}) {
    older.Add(text);
    newer.Add(text);
  }
  newer.Add(u"Resuming ");
  EXPECT_EQ(StatusEntry(older, stResumingFile), u"Downloading ");
  EXPECT_EQ(StatusEntry(newer, stResumingFile), u"Resuming ");
  EXPECT_EQ(StatusEntry(older, stDownloadingFile), u"Downloading ");
  EXPECT_EQ(StatusEntry(older, stCouldNotUpdate), u"Could not update files");
}
