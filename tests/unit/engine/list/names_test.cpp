/*
 * Holds the checks on file names and the upper-casing behind them to tables of expected answers.
 * The fault finder is given whole paths and must report the kind of fault and where it lies, first
 * for UTF-16 and then for the same paths as bytes. Upper-casing is tested one unit at a time and
 * then on whole UTF-8 names.
 */
#include "Units/DownloaderThread/list/names.h"

#include <gtest/gtest.h>

#include "platform/strings.h"

namespace {

TEST(FindNameFault, NamesWindowsCannotHold) {
  // at counts units from the start of the whole path. A faulty name is marked in full, extension
  // included: in "data/aux.txt" it starts at 5 and is 7 long. A forbidden character is marked
  // alone, and the first one counts, so "<>" gives 0 and 1. What precedes the first dot, without
  // trailing blanks, decides on a device name: "NUL .txt" is one and "nul_x.txt" is not.
  struct Case {
    std::u16string path;
    NameFault fault;
    std::size_t at = 0, length = 0;
  } cases[] = {
      {u"game.exe", NameFault::None},
      {u"data\\maps\\a b.map", NameFault::None},
      {u".\\x\\..\\y", NameFault::None},  // "." and ".." are the path rules' business
      {u"CONFIG.SYS", NameFault::None},
      {u"COM10", NameFault::None},
      {u"LPT", NameFault::None},
      {u"nul_x.txt", NameFault::None},
      {u" lead", NameFault::None},
      {u"\u00e9t\u00e9\\\u540d\u524d.txt", NameFault::None},
      {u"CON", NameFault::DeviceName, 0, 3},
      {u"data\\nul\\x.txt", NameFault::DeviceName, 5, 3},
      {u"data/aux.txt", NameFault::DeviceName, 5, 7},
      {u"Com1", NameFault::DeviceName, 0, 4},
      {u"lpt9.tar.gz", NameFault::DeviceName, 0, 11},
      {u"NUL .txt", NameFault::DeviceName, 0, 8},
      {u"prn", NameFault::DeviceName, 0, 3},
      {u"COM\u00b9", NameFault::DeviceName, 0, 4},
      {u"conout$", NameFault::DeviceName, 0, 7},
      {u"file.txt:stream", NameFault::Character, 8, 1},
      {u"a\\b?c", NameFault::Character, 3, 1},
      {u"x*", NameFault::Character, 1, 1},
      {u"q\"", NameFault::Character, 1, 1},
      {u"<>", NameFault::Character, 0, 1},
      {u"p|q", NameFault::Character, 1, 1},
      {u"tab\there", NameFault::Character, 3, 1},
      {u"same.txt.", NameFault::TrailingDotOrBlank, 0, 9},
      {u"dir \\a", NameFault::TrailingDotOrBlank, 0, 4},
      {u"a\\...", NameFault::TrailingDotOrBlank, 2, 3},
      {u"a\\.Launcher-Part\\b", NameFault::LaunchersOwn, 2, 14},
      {u".launcher-part", NameFault::LaunchersOwn, 0, 14},
      {u".launcher-partx", NameFault::None},
  };
  for (const auto& c : cases) {
    const std::string text = Utf16ToUtf8(c.path);
    const NameCheck check = FindNameFault(c.path);
    EXPECT_EQ(check.fault, c.fault) << text;
    if (c.fault == NameFault::None) continue;
    EXPECT_EQ(check.at, c.at) << text;
    EXPECT_EQ(check.length, c.length) << text;
  }
  // The byte form gives the same answers for ASCII paths.
  for (const auto& c : cases) {
    // Beyond ASCII a path takes more UTF-8 bytes than UTF-16 units, so equal sizes pick out the
    // ASCII paths.
    if (Utf16ToUtf8(c.path).size() != c.path.size()) continue;
    EXPECT_EQ(FindNameFault(std::string_view(Utf16ToUtf8(c.path))).fault, c.fault) << Utf16ToUtf8(c.path);
  }
}

TEST(UpcaseUnit, SimpleUpperCaseOfEachUnit) {
  const struct {
    char16_t from, to;
  } cases[] = {
      {u'a', u'A'},           {u'Z', u'Z'},           {u'1', u'1'},           {u'\u00e9', u'\u00c9'},
      {u'\u00ff', u'\u0178'}, {u'\u0101', u'\u0100'}, {u'\u0100', u'\u0100'}, {u'\u0131', u'I'},
      {u'\u00df', u'\u00df'}, {u'\u03c3', u'\u03a3'}, {u'\u03c2', u'\u03a3'}, {u'\u044f', u'\u042f'},
      {u'\u0451', u'\u0401'}, {u'\uff41', u'\uff21'}, {u'\u00b5', u'\u039c'}, {char16_t(0xD801), char16_t(0xD801)},
      {u'\u4e2d', u'\u4e2d'}, {u'\u1f00', u'\u1f08'}, {u'\u2170', u'\u2160'}, {u'\uffff', u'\uffff'},
  };
  for (const auto& c : cases) EXPECT_EQ(UpcaseUnit(c.from), c.to) << std::hex << int(c.from);
}

TEST(UpcaseUtf8, WholeNames) {
  EXPECT_EQ(UpcaseUtf8("Readme.txt"), "README.TXT");
  // The lead byte can change too: D1 84 becomes D0 A4.
  EXPECT_EQ(UpcaseUtf8("d\xC3\xA9j\xC3\xA0/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"),
            "D\xC3\x89J\xC3\x80/\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B");  // déjà/файл
  EXPECT_EQ(UpcaseUtf8("x\xF0\x9F\x98\x80"), "X\xF0\x9F\x98\x80");  // beyond the BMP, as it is
}

}  // namespace
