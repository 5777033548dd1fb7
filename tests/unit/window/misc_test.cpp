// The desktop shortcut's text: the fields, and an Exec line that no path can
// turn into other arguments or field codes.
#include <gtest/gtest.h>

#include "Units/Misc_freedesktop.h"

namespace {

TEST(DesktopEntry, ExecArgumentQuotesAndEscapesThePath) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/games/mirra/launcher", R"("/games/mirra/launcher")"},
      {"/my games/launcher", R"("/my games/launcher")"},
      // Inside the quotes ", `, $ and \ take a backslash; the file's string
      // escaping then doubles every backslash.
      {R"(/a"b/launcher)", R"("/a\\"b/launcher")"},
      {"/a$HOME`x`/launcher", R"("/a\\$HOME\\`x\\`/launcher")"},
      {R"(/a\b/launcher)", R"("/a\\\\b/launcher")"},
      {"/100%u/launcher", R"("/100%%u/launcher")"},
      {"/a\nb/launcher", R"("/a\nb/launcher")"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExecArgument(c.path), c.exec) << c.path;
}

TEST(DesktopEntry, TextNamesTheLauncherItsFolderAndDescription) {
  const std::string text = DesktopEntryText(u"\\games\\my mirra\\launcher", u"Mirra", u"\\games\\my mirra\\",
                                            u"Play Mirra", "/home/p/.local/share/icons/Mirra.png");
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Mirra\n"
            "Comment=Play Mirra\n"
            "Exec=\"/games/my mirra/launcher\"\n"
            "Path=/games/my mirra\n"
            "Icon=/home/p/.local/share/icons/Mirra.png\n"
            "Terminal=false\n");
}

TEST(DesktopEntry, ANameInASubfolderIsNamedByItsLastPart) {
  const std::string text = DesktopEntryText(u"\\g\\launcher", u"Games\\Mirra", u"\\g\\", u"Play Mirra", "");
  EXPECT_NE(text.find("Name=Mirra\n"), std::string::npos);
  EXPECT_EQ(text.find("Icon="), std::string::npos);
}

}  // namespace
