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
    // The folder of the launcher's temporaries on Windows, in any case, and
    // nothing in it; names that only resemble it are the game's.
    {u".launcher-part", false},
    {u".launcher-part\\big.pak.part", false},
    {u"data\\.LAUNCHER-PART\\x", false},
    {u"data/.Launcher-Part/x.resume", false},
    {u".launcher-part.\\x", false},
    {u"launcher-part\\x", true},
    {u".launcher-parts\\x", true},
    {u"x.launcher-part", true},
    {u".launcher-par\\x", true},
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
