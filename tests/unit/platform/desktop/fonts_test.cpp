// The labels' text in the skin's own font, registered from memory as the
// launcher registers its font resource: Arabic is shaped in that font, by
// Pango on the desktop and by the system on Windows (built into the
// Windows tests too).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/desktop/desktop.h"
#include "tests/unit/forms/arabic_shaping.h"

namespace {

TEST(PrivateFont, LabelsShapeArabicWordsInTheSkinsFont) {
  std::ifstream file(std::string(DEFAULT_SKIN_DIR) + "/Colus.ttf", std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  ASSERT_TRUE(file) << "no Colus.ttf in " << DEFAULT_SKIN_DIR;
  ASSERT_TRUE(AddFontMemResource(bytes.str()));
  ExpectArabicWordsJoined(u"Colus");
}

}  // namespace
