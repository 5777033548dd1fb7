/*
 * Checks which paths publish accepts, what it says about long ones, and how paths are converted
 * for display and for the manifest. The tests hand over strings only, create no files and share no
 * state, so they can run in any order. The two larger ones are tables in which an empty expected
 * text means that the path is accepted or that no warning is due. Messages are compared whole, so
 * a change of wording must be made here too.
 */
#include "tools/publish/publish_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(WhyNotPublishable, NamesTheLauncherCannotTake) {
  const std::string longest(4094, 'a');  // UTF-8 limit of ToUtf8: fewer than 4095 bytes
  // Has as many characters as the longest accepted path but one byte more, so it is refused only
  // if the limit counts bytes.
  const std::string endsInTwoBytes = std::string(4093, 'a') + "\xC3\xA9";  // 4095 bytes, 4094 characters
  // Device names are matched in either case, in folders as well as file names, and with an
  // extension. COM10 passes because only a single digit after COM makes a device name.
  struct Case {
    std::string path;
    std::string why;  // empty: accepted
  } cases[] = {
      {"a.txt", ""},
      {"data/My Maps/a b.txt", ""},
      {"d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt", ""},  // déjà/€.txt
      {"x/\xF0\x9F\x98\x80", ""},                    // a character outside the BMP
      {"bad\xFF.txt", "the path is not valid UTF-8"},
      {"overlong\xC0\xAF", "the path is not valid UTF-8"},
      {"surrogate\xED\xA0\x80", "the path is not valid UTF-8"},
      {"a;b.txt", "the path contains \";\", the separator of download.php's name list, which has no escape"},
      {"dir;x/a.txt", "the path contains \";\", the separator of download.php's name list, which has no escape"},
      {"a\\b.txt", "a name contains a backslash, which the launcher reads as a folder separator"},
      {"c:x.txt", "a name contains \":\", which Windows does not allow in names"},
      {"file.txt:stream", "a name contains \":\", which Windows does not allow in names"},
      {"what?.txt", "a name contains \"?\", which Windows does not allow in names"},
      {"bell\x07", "a name contains the control character 0x07, which Windows does not allow in names"},
      {"CON", "\"CON\" is a device name on Windows (CON, PRN, AUX, NUL, COM or LPT and a digit), "
              "with or without an extension"},
      {"data/nul/x.txt", "\"nul\" is a device name on Windows (CON, PRN, AUX, NUL, COM or LPT and a digit), "
                         "with or without an extension"},
      {"maps/AUX.txt", "\"AUX.txt\" is a device name on Windows (CON, PRN, AUX, NUL, COM or LPT and a digit), "
                       "with or without an extension"},
      {"COM1", "\"COM1\" is a device name on Windows (CON, PRN, AUX, NUL, COM or LPT and a digit), "
               "with or without an extension"},
      {"COM10", ""},
      {"same.txt.", "the name \"same.txt.\" ends in a dot or a blank, which Windows drops"},
      {"dir /a.txt", "the name \"dir \" ends in a dot or a blank, which Windows drops"},
      {"data/.Launcher-Part/x.pak",
       "\".Launcher-Part\" is the launcher's own folder of temporaries on Windows, in any case"},
      {longest, ""},
      {longest + "a", "the path has 4095 bytes in UTF-8; the launcher takes fewer than 4095"},
      {endsInTwoBytes, "the path has 4095 bytes in UTF-8; the launcher takes fewer than 4095"},
  };
  // The path in a failure message is escaped, since some cases are not valid UTF-8, and cut to 60
  // bytes, since others have over 4000.
  for (const auto& c : cases) EXPECT_EQ(WhyNotPublishable(c.path), c.why) << PrintablePath(c.path).substr(0, 60);
}

// Paths from 601 bytes on make launchers' batches close on their request
// body before their name count: the operator hears of them once.
TEST(LongPathWarning, CountsAndNamesTheLongest) {
  const std::string folder(300, 'f');
  // 300 bytes of folder, one separator and 299 of name make exactly 600, the last length without a
  // warning.
  const std::string at600 = folder + "\\" + std::string(299, 'a');     // 600 bytes
  const std::string at601 = folder + "\\" + std::string(300, 'b');     // 601 bytes
  const std::string at700 = folder + "\\" + std::string(399, 'c');     // 700 bytes
  // Begins with the quote and bracket that close what each expected text opens before the path.
  const std::string afterPath =
      "\"): launchers fetch fewer such files in one request, to keep it under 7 MiB, so their updates take more "
      "requests; shorter names avoid that";
  // Of the four paths in the case of several, the one of 600 bytes is not counted and the repeated
  // one counts twice, which gives 3. The paths go in with a backslash and are shown with a slash.
  // The accented name has 300 + 1 + 2 + 298 = 601 bytes but only 600 characters. Its escape stands
  // in a literal of its own, because a following "e" would be read as another hex digit.
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::string warning;  // empty: none
  } cases[] = {
      {"none", {}, ""},
      {"short paths", {"a.txt", "data\\b.txt"}, ""},
      {"600 bytes still fill a batch", {at600}, ""},
      {"one of 601 bytes", {"a.txt", at601},
       "1 path is longer than 600 bytes, the longest 601 bytes (\"" + folder + "/" + std::string(300, 'b') +
           afterPath},
      {"the longest of several", {at601, at700, at600, at601},
       "3 paths are longer than 600 bytes, the longest 700 bytes (\"" + folder + "/" + std::string(399, 'c') +
           afterPath},
      {"bytes of UTF-8, not characters", {folder + "\\" + "\xC3\xA9" + std::string(298, 'e')},
       "1 path is longer than 600 bytes, the longest 601 bytes (\"" + folder + "/\xC3\xA9" + std::string(298, 'e') +
           afterPath},
  };
  for (const auto& c : cases) EXPECT_EQ(LongPathWarning(c.paths), c.warning) << c.what;
}

TEST(PrintablePath, EscapesWhatCannotBeShown) {
  EXPECT_EQ(PrintablePath("d\xC3\xA9j\xC3\xA0.txt"), "d\xC3\xA9j\xC3\xA0.txt");
  // The byte C3 is kept above, where a continuation byte follows it, but escaped here, where a dot
  // does.
  EXPECT_EQ(PrintablePath("bad\xFF\xC3.txt"), "bad\\xFF\\xC3.txt");
  // The input holds a real tab followed by "here"; the expected text holds a backslash and the
  // digits.
  EXPECT_EQ(PrintablePath("tab\there"), "tab\\x09here");
}

TEST(ManifestPath, SeparatorsBothWays) {
  // Only the separators change; the blank inside the folder name stays.
  EXPECT_EQ(ToManifestPath("a/b c/d.txt"), "a\\b c\\d.txt");
  EXPECT_EQ(ToSlashPath("a\\b c\\d.txt"), "a/b c/d.txt");
}

}  // namespace
