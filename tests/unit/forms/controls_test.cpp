/*
 * Drives controls with no window: each test sets properties, calls MouseDown, MouseUp or Paint by
 * hand, then reads a click count or the pixels of the control's surface. Text is judged by where
 * its ink lies or by comparing two paintings, so no glyph bytes are written down here. The label
 * tests share InkColumns, which is read only after Paint has filled the surface.
 */
#include "forms/controls.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/unit/forms/arabic_shaping.h"

namespace {

TEST(Control, ClickNeedsLeftPressAndReleaseInsideTheEnabledControl) {
  struct Step {
    bool down;
    TMouseButton button;
    int x;
  };
  struct Case {
    const char* name;
    bool enabled;
    std::vector<Step> steps;
    int clicks;
  } cases[] = {
      {"left press and release inside", true, {{true, mbLeft, 1}, {false, mbLeft, 2}}, 1},
      {"release outside", true, {{true, mbLeft, 1}, {false, mbLeft, 50}}, 0},
      {"right button", true, {{true, mbRight, 1}, {false, mbRight, 1}}, 0},
      {"release without press", true, {{false, mbLeft, 1}}, 0},
      {"disabled", false, {{true, mbLeft, 1}, {false, mbLeft, 1}}, 0},
  };
  for (const Case& c : cases) {
    // A new control for each case, so a press left without its release cannot turn into a click in
    // the next one.
    TControl control;
    control.SetBounds(0, 0, 10, 10);
    control.SetEnabled(c.enabled);
    int clicks = 0;
    control.OnClick = [&](TControl&) { ++clicks; };
    for (const Step& s : c.steps) {
      if (s.down)
        control.MouseDown(s.button, 0, s.x, 1);
      else
        control.MouseUp(s.button, 0, s.x, 1);
    }
    EXPECT_EQ(clicks, c.clicks) << c.name;
  }
}

TEST(Image, AutoSizeFollowsThePictureAndPaintShowsIt) {
  TImage image;
  image.SetBounds(5, 6, 1, 1);
  image.SetAutoSize(true);
  TPngImage png(4, 3, ptmPartial);
  // The one pixel set; the others keep alpha 0, which the last check relies on.
  png.SetPixel(2, 1, {255, 0, 0, 255});
  image.Picture().Assign(png);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 3);
  EXPECT_EQ(image.Left(), 5);
  image.Paint();
  EXPECT_EQ(image.Surface().Pixel(2, 1), (TRgba{255, 0, 0, 255}));
  EXPECT_EQ(image.Surface().Pixel(0, 0).a, 0) << "transparent pixels stay transparent";
}

// Columns that hold any pixel of the font colour.
std::vector<int> InkColumns(const TLabel& label) {
  std::vector<int> columns;
  for (int x = 0; x < label.Width(); ++x)
    for (int y = 0; y < label.Height(); ++y)
      if (label.Surface().Pixel(x, y).r < 128) {
        // The break adds a column once, and x only grows, so front() and back() of the result are
        // the leftmost and rightmost ink.
        columns.push_back(x);
        break;
      }
  return columns;
}

TEST(Label, PaintsItsCaptionInTheFontColourByAlignment) {
  struct Case {
    TAlignment alignment;
    bool inkLeft, inkRight;
  } cases[] = {{taLeftJustify, true, false}, {taRightJustify, false, true}};
  for (const Case& c : cases) {
    TLabel label;
    label.SetBounds(0, 0, 200, 16);
    label.FontName = u"DejaVu Sans";
    label.FontColor = 0x000000;
    label.Color = clWhite;
    label.Alignment = c.alignment;
    label.SetCaption(u"Loading...");
    label.Paint();
    const std::vector<int> ink = InkColumns(label);
    // Must stop the test here: front() and back() on an empty vector are undefined.
    ASSERT_FALSE(ink.empty());
    // Both ends are checked in both cases: left-aligned ink must also stop by column 150, and
    // right-aligned ink must not start before column 50.
    EXPECT_EQ(ink.front() < 50, c.inkLeft);
    EXPECT_EQ(ink.back() > 150, c.inkRight);
    EXPECT_EQ(label.Surface().Pixel(100, 15), (TRgba{255, 255, 255, 255})) << "background colour";
  }
}

TEST(Label, ShapesArabicWordsIntoTheirJoinedForms) { ExpectArabicWordsJoined(u"DejaVu Sans"); }

// Labels read left to right whatever their first strong letter: a caption
// that starts with an Arabic word shows that word first, at the left, with
// the path after it; the Arabic run itself is still shaped right to left.
TEST(Label, KeepsLeftToRightReadingOrderForArabicCaptions) {
  const std::u16string arabic = u"\u062a\u062d\u0645\u064a\u0644";
  auto painted = [](const std::u16string& caption) {
    auto label = std::make_unique<TLabel>();
    label->SetBounds(0, 0, 300, 16);
    label->FontName = u"DejaVu Sans";
    label->FontColor = 0x000000;
    label->Color = clWhite;
    label->SetCaption(caption);
    label->Paint();
    return label;
  };
  const auto word = painted(arabic);
  const auto line = painted(arabic + u" videos\\intro.bin");
  const std::vector<int> wordInk = InkColumns(*word);
  ASSERT_FALSE(wordInk.empty());
  int differing = 0;
  // The word painted alone is the reference: every pixel up to its last ink column must match in
  // the longer line.
  for (int x = 0; x <= wordInk.back(); ++x)
    for (int y = 0; y < 16; ++y) differing += line->Surface().Pixel(x, y) != word->Surface().Pixel(x, y);
  EXPECT_EQ(differing, 0) << "the Arabic word does not lead the line at its left end";
  EXPECT_GT(InkColumns(*line).back(), wordInk.back() + 40) << "the path follows to the right";
}

}  // namespace
