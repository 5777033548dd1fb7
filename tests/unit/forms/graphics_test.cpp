/*
 * Checks bitmaps and pictures by reading pixels back after each operation. Bitmap tests fill a
 * small target, draw or copy a solid image or another bitmap onto it, and compare what changed and
 * what had to stay. Picture tests count OnChange calls around Assign and Clear. A PNG image's
 * colours are not yet multiplied by alpha while a 32-bit bitmap's are, so the same drawn numbers
 * give different results by source type.
 */
#include "forms/graphics.h"

#include <gtest/gtest.h>

#include "tests/unit/forms/solid_image.h"

namespace {

TEST(Bitmap, DrawBlendsByAlphaAndCopyRectIgnoresIt) {
  TBitmap bitmap(pf24bit);
  bitmap.SetSize(4, 1);
  bitmap.Canvas().FillRect({0, 0, 4, 1}, clWhite);
  const TPngImage halfRed = SolidImage(2, 1, {255, 0, 0, 128});
  // Draw fills columns 0 and 1, CopyRect columns 2 and 3, so one bitmap shows both rules. Blended
  // green is 255 * (255 - 128) / 255 = 127; the copy keeps green at 0.
  bitmap.Canvas().Draw(0, 0, halfRed);
  bitmap.Canvas().CopyRect({2, 0, 4, 1}, halfRed, {0, 0, 2, 1});
  const TRgba blended = bitmap.Pixel(0, 0);
  EXPECT_EQ(blended.r, 255);
  EXPECT_NEAR(blended.g, 127, 1);
  EXPECT_NEAR(blended.b, 127, 1);
  EXPECT_EQ(bitmap.Pixel(3, 0), (TRgba{255, 0, 0, 255}));
}

TEST(Bitmap, StretchDrawFillsExactlyItsRectangle) {
  TBitmap bitmap(pf24bit);
  bitmap.SetSize(10, 6);
  bitmap.Canvas().FillRect({0, 0, 10, 6}, clBlack);
  // The 3 by 3 image is stretched to 6 by 6 with its first row above the bitmap, so the loop below
  // expects blue in columns 2 to 7 and rows 0 to 4.
  bitmap.Canvas().StretchDraw({2, -1, 8, 5}, SolidImage(3, 3, {0, 0, 255, 255}));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 8 && y < 5;
      EXPECT_EQ(bitmap.Pixel(x, y).b, inside ? 255 : 0) << x << "," << y;
    }
}

// The pixel rules are our own on every platform, so exact bytes are checked:
// premultiplied "over" rounded to nearest, copies that replace.
TEST(Bitmap, BlendingAndCopyingGiveExactBytes) {
  struct Case {
    const char* what;
    TPixelFormat format;
    TRgba under, drawn, expected;
  } cases[] = {
      {"half red over white", pf24bit, {255, 255, 255, 255}, {255, 0, 0, 128}, {255, 127, 127, 255}},
      {"quarter blue over grey", pf24bit, {100, 100, 100, 255}, {0, 0, 255, 64}, {75, 75, 139, 255}},
      {"opaque replaces", pf32bit, {1, 2, 3, 4}, {9, 8, 7, 255}, {9, 8, 7, 255}},
      {"half over transparent stays premultiplied", pf32bit, {0, 0, 0, 0}, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {"transparent leaves the target", pf32bit, {10, 20, 30, 40}, {255, 255, 255, 0}, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    TBitmap bitmap(c.format);
    bitmap.SetSize(1, 1);
    bitmap.SetPixel(0, 0, c.under);
    // The image's colour is multiplied by its alpha, then the target's share is added. For the
    // quarter blue case, red is 100 * 191 / 255 = 74.9, stored as 75, and blue is 64 + 74.9 =
    // 138.9, stored as 139.
    bitmap.Canvas().Draw(0, 0, SolidImage(1, 1, c.drawn));
    EXPECT_EQ(bitmap.Pixel(0, 0), c.expected) << c.what;
  }
}

// A window composes its controls' bitmaps with this: the bytes must be what
// premultiplied "over" gives, and nothing outside the clip may change.
TEST(Bitmap, DrawingABitmapBlendsItInsideTheClipOnly) {
  struct Case {
    const char* what;
    TPixelFormat sourceFormat;
    TRgba drawn, expected;
  } cases[] = {
      {"half white over grey", pf32bit, {128, 128, 128, 128}, {178, 178, 178, 255}},
      {"premultiplied half red", pf32bit, {100, 50, 25, 128}, {150, 100, 75, 255}},
      {"opaque covers", pf32bit, {9, 8, 7, 255}, {9, 8, 7, 255}},
      {"transparent leaves the target", pf32bit, {0, 0, 0, 0}, {100, 100, 100, 255}},
      {"a 24-bit bitmap covers", pf24bit, {1, 2, 3, 255}, {1, 2, 3, 255}},
  };
  for (const Case& c : cases) {
    TBitmap target(pf24bit), source(c.sourceFormat);
    target.SetSize(4, 3);
    // 0x64 is 100, the grey that pixels outside the drawn area must still show.
    target.Canvas().FillRect({0, 0, 4, 3}, 0x646464);
    source.SetSize(3, 3);
    // A bitmap source is already premultiplied, so its colour is added as it is: half white over
    // grey gives 128 + 100 * 127 / 255 = 178.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) source.SetPixel(x, y, c.drawn);
    // The source reaches past the target's left edge; the clip keeps the
    // top row and the right column out.
    target.Canvas().Draw(-1, 0, source, {0, 1, 3, 3});
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        // Rows start at the clip's top, 1. Columns end at 2 because the source, 3 wide and placed
        // at -1, ends there, before the clip's right edge at 3.
        const bool drawn = y >= 1 && x < 2;
        EXPECT_EQ(target.Pixel(x, y), drawn ? c.expected : (TRgba{100, 100, 100, 255})) << c.what << " " << x << "," << y;
      }
  }
}

TEST(Bitmap, CopyRectFromABitmapClearsWhereTheSourceEnds) {
  TBitmap source(pf32bit), target(pf32bit);
  source.SetSize(2, 1);
  source.SetPixel(0, 0, {1, 2, 3, 4});
  source.SetPixel(1, 0, {5, 6, 7, 8});
  target.SetSize(4, 1);
  for (int x = 0; x < 4; ++x) target.SetPixel(x, 0, {9, 9, 9, 9});
  // Both rectangles are 3 wide but the source has only 2 columns, so the last target column has no
  // source pixel and is cleared, not left at 9.
  target.Canvas().CopyRect({1, 0, 4, 1}, source, {0, 0, 3, 1});
  EXPECT_EQ(target.Pixel(0, 0), (TRgba{9, 9, 9, 9})) << "outside the rectangle";
  EXPECT_EQ(target.Pixel(1, 0), (TRgba{1, 2, 3, 4}));
  EXPECT_EQ(target.Pixel(2, 0), (TRgba{5, 6, 7, 8}));
  EXPECT_EQ(target.Pixel(3, 0), (TRgba{0, 0, 0, 0})) << "past the source's end";
}

TEST(Bitmap, ResizeKeepsPixelsThatStillFit) {
  TBitmap bitmap(pf32bit);
  bitmap.SetSize(2, 2);
  bitmap.SetPixel(1, 1, {10, 20, 30, 255});
  // Growing changes the row length: counted row by row, pixel (1, 1) is number 3 in a bitmap 2
  // wide and number 4 in one 3 wide, so rows have to be moved and not just extended.
  bitmap.SetSize(3, 3);
  EXPECT_EQ(bitmap.Pixel(1, 1), (TRgba{10, 20, 30, 255}));
  EXPECT_EQ(bitmap.Pixel(2, 2).a, 0);
}

TEST(Picture, AssignCopiesAndReportsChanges) {
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&] { ++changes; };
  picture.Clear();
  EXPECT_EQ(changes, 0) << "clearing an empty picture changes nothing";
  TPngImage image = SolidImage(3, 2, {1, 2, 3, 4});
  picture.Assign(image);
  // Changes the caller's image after the assignment; the picture must not follow.
  image.SetPixel(0, 0, {9, 9, 9, 9});
  EXPECT_EQ(picture.Png()->Pixel(0, 0), (TRgba{1, 2, 3, 4})) << "the picture holds its own copy";
  EXPECT_EQ(picture.Width(), 3);
  TPicture other;
  other.Assign(&picture);
  EXPECT_EQ(*other.Png(), *picture.Png());
  picture.Clear();
  // One change for the Assign and one for the second Clear. Assigning to the other picture adds
  // none, as the handler belongs to this one.
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(picture.Empty());
}

// An animation tick shows its state's picture again and again: only a
// picture that really differs is a change, so an idle window repaints nothing.
TEST(Picture, AnEqualImageIsNoChange) {
  const TPngImage shown = SolidImage(3, 2, {1, 2, 3, 4});
  TPngImage oneByteOff = shown;
  // The last pixel and its last channel, so a comparison that stops early would miss the
  // difference.
  oneByteOff.SetPixel(2, 1, {1, 2, 3, 5});
  struct Case {
    const char* what;
    TPngImage next;
    bool changes;
  } cases[] = {
      {"the same image", shown, false},
      {"one alpha byte differs", oneByteOff, true},
      {"another size", SolidImage(2, 3, {1, 2, 3, 4}), true},
  };
  for (const Case& c : cases) {
    TPicture picture;
    picture.Assign(shown);
    int changes = 0;
    // Attached after the first Assign, so only the second one is counted.
    picture.OnChange = [&] { ++changes; };
    picture.Assign(c.next);
    EXPECT_EQ(changes, c.changes ? 1 : 0) << c.what;
    EXPECT_EQ(*picture.Png(), c.next) << c.what;
  }
}

}  // namespace
