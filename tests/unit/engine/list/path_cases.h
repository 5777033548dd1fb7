// Paths and whether the path rules accept them: for IsPathAccepted, and for
// every entry a manifest lists.
#pragma once

struct PathCase {
  const char16_t* path;
  bool accepted;
};

inline constexpr PathCase kPathCases[] = {
    {u"game.exe", true},
    {u"data\\maps\\a.map", true},
    {u"data/maps/a.map", true},
    {u"a..b\\c", true},
    {u"..data\\x", true},
    {u".\\x", true},
    {u"a\\b..", false},  // Windows drops the trailing dots
    // Names Windows cannot hold would not name a file of the folder there.
    {u"data\\nul\\x.txt", false},
    {u"AUX.txt", false},
    {u"file.txt:stream", false},
    {u"same.txt.", false},
    {u"a?b", false},
    {u"\\x", false},
    {u"/x", false},
    {u"\\\\server\\share\\x", false},
    {u"C:\\x", false},
    {u"C:x", false},
    {u"..", false},
    {u"..\\x", false},
    {u"a\\..\\x", false},
    {u"a/../x", false},
    {u"a\\..", false},
    {u"a/..\\b", false},
    {u"a\\...\\..\\x", false},
    // Beyond ASCII the rules count UTF-16 units, not UTF-8 bytes.
    {u"\u00e9:x", false},
    {u"\u00fc\\..\\x", false},
    {u"\u00e9\\a..b", true},
};
