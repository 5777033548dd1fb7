// The labels' Pango text in the skin's own font, registered from memory as
// the launcher registers its font resource: Arabic is shaped in that font
// as in the system's.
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
