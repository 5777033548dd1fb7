/*
 * Checks TALProgressBar pixel by pixel. The fixture tests load solid-colour images, set range,
 * position, direction and offsets, then read the painted result back from bar.Buffer, so a setter
 * must have finished painting by the time it returns. The later tests start from a bar with
 * nothing loaded and look at its size, at how a setter changes an image's transparency compared
 * with a direct store, and at the notices sent through OnInvalidate.
 */
#include "Units/Alprogressbar.h"

#include <gtest/gtest.h>

#include "tests/unit/forms/solid_image.h"

#include <string>

namespace {

constexpr TRgba kGray{100, 100, 100, 255}, kGreen{0, 200, 0, 255}, kBlue{0, 0, 255, 255}, kRed{255, 0, 0, 255};

// The window's bar: 352 x 10, gray background, green bar, no peak yet.
class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar.SetBackground(SolidImage(352, 10, kGray));
    bar.SetBar(SolidImage(352, 10, kGreen));
  }
  TRgba At(int x, int y) const { return bar.Buffer.Pixel(x, y); }
  // One letter per column of row `y`: g green, b blue, . background.
  std::string Columns(int y) const {
    std::string row;
    // Colours are compared exactly, alpha included, so a blended or red pixel also comes out as
    // '.'.
    for (int x = 0; x < bar.Width(); ++x) row += At(x, y) == kGreen ? 'g' : At(x, y) == kBlue ? 'b' : '.';
    return row;
  }
  TALProgressBar bar;
};

// The filled length is the bar's length * (position - min) / (max - min), cut to whole pixels and
// held between nothing and full: 352 * 37 / 100 = 130.24 fills columns 0 to 129. An empty range
// such as 50 to 50 fills nothing, even with the position above it. The case with 2^39 of 2^40
// fails if any step of the product is held in 32 bits.
TEST_F(ProgressBarTest, FilledLengthAndBarRectangleByDirection) {
  struct Case {
    const char* name;
    TProgressDirection direction;
    int64_t min, max, position;
    int firstGreen, lastGreen;  // columns for horizontal bars, rows for vertical ones; -1 none
  } cases[] = {
      {"37 of 100 truncates 130.24", pdLeftToRight, 0, 100, 37, 0, 129},
      {"right to left", pdRightToLeft, 0, 352, 100, 252, 351},
      {"position at min", pdLeftToRight, 0, 100, 0, -1, -1},
      {"position below min", pdLeftToRight, 10, 100, 5, -1, -1},
      {"min equal to max", pdLeftToRight, 50, 50, 60, -1, -1},
      {"position at max", pdLeftToRight, 0, 100, 100, 0, 351},
      {"position above max", pdLeftToRight, 0, 100, 250, 0, 351},
      {"negative min", pdLeftToRight, -100, 100, 0, 0, 175},
      {"beyond 32 bits", pdLeftToRight, 0, int64_t{1} << 40, int64_t{1} << 39, 0, 175},
      {"top to bottom", pdTopToBottom, 0, 10, 3, 0, 2},
      {"bottom to top", pdBottomToTop, 0, 10, 3, 7, 9},
  };
  // One bar serves all the cases, so each case sets direction, min, max and position again; a
  // value left out would leak in from the case before.
  for (const Case& c : cases) {
    bar.SetProgressDirection(c.direction);
    bar.SetMin(c.min);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    const bool vertical = c.direction == pdTopToBottom || c.direction == pdBottomToTop;
    const int length = vertical ? bar.Height() : bar.Width();
    for (int i = 0; i < length; ++i) {
      const bool green = c.firstGreen >= 0 && i >= c.firstGreen && i <= c.lastGreen;
      EXPECT_EQ(vertical ? At(5, i) : At(i, 5), green ? kGreen : kGray) << c.name << " at " << i;
    }
  }
}

// The peak is centred on the fill's edge plus PeakX, and half of 69 is cut to 34. With the edge at
// 100 the centre is 100 - 19 = 81, which gives 81 - 34 = 47 up to but not including 81 + 34 = 115:
// 68 columns. In the last case 352 / 1000 is cut to 0, the centre is -19, and only columns 0 to 14
// are left inside the buffer.
TEST_F(ProgressBarTest, PeakRectangleIsCentredOnTheEdgeAndOnePixelNarrowerWhenOdd) {
  bar.SetPeak(SolidImage(69, 10, kBlue));
  bar.SetPeakX(-19);
  struct Case {
    const char* name;
    TProgressDirection direction;
    int64_t max, position;
    int firstBlue, lastBlue;
  } cases[] = {
      {"F 100: (47, 0, 115, 10)", pdLeftToRight, 352, 100, 47, 114},
      {"right to left F 100: centred on 252 - 19", pdRightToLeft, 352, 100, 199, 266},
      {"F 0: centred on the start edge", pdLeftToRight, 1000, 1, 0, 14},
  };
  for (const Case& c : cases) {
    bar.SetProgressDirection(c.direction);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    for (int x = 0; x < 352; ++x)
      EXPECT_EQ(At(x, 5) == kBlue, x >= c.firstBlue && x <= c.lastBlue) << c.name << " at " << x;
  }
  // Position and maximum become equal only with the second call, and from then on the peak must be
  // gone.
  bar.SetPosition(352);
  bar.SetMax(352);
  EXPECT_EQ(Columns(5), std::string(352, 'g')) << "no peak at the maximum";
}

// Vertically the same rule applies: the centre of 10 rows is 5 and half of 15 is 7, so the peak
// runs from -2 to 12.
TEST_F(ProgressBarTest, TallPeakRectangleRunsFromMinusTwoToTwelve) {
  // Row 0 of the peak is red: it shows in the buffer only when the peak's
  // rectangle starts at row 0, which an offset of +2 makes it do; without it
  // the rectangle starts at -2 and the red row lies above the buffer.
  TPngImage peak = SolidImage(20, 15, kBlue);
  for (int x = 0; x < 20; ++x) peak.SetPixel(x, 0, kRed);
  bar.SetPeak(peak);
  bar.SetMax(352);
  bar.SetPosition(100);
  struct Case {
    int offsetY;
    bool redOnTop;
  } cases[] = {{0, false}, {2, true}};
  for (const Case& c : cases) {
    bar.SetPeakY(c.offsetY);
    EXPECT_EQ(At(100, 0).r > 128, c.redOnTop) << c.offsetY;  // scaled 15 -> 14 rows: blended
    EXPECT_NE(At(100, 9), kGray) << "the peak reaches the bottom row: " << c.offsetY;
  }
}

// The 4 x 2 decoration covers columns 10 to 13 and rows 3 to 4, so (13, 4) is its last pixel and
// (14, 4) the first one outside. Column 300 lies beyond the fill and still shows background.
TEST_F(ProgressBarTest, DecorationIsDrawnOverTheBarWithItsAlpha) {
  TPngImage decoration = SolidImage(4, 2, kRed);
  decoration.SetPixel(0, 0, {255, 0, 0, 0});
  bar.SetDecoration(decoration);
  bar.SetDecorX(10);
  bar.SetDecorY(3);
  bar.SetPosition(50);
  EXPECT_EQ(At(10, 3), kGreen) << "transparent decoration pixel";
  EXPECT_EQ(At(11, 3), kRed);
  EXPECT_EQ(At(13, 4), kRed);
  EXPECT_EQ(At(14, 4), kGreen);
  EXPECT_EQ(At(300, 4), kGray) << "drawn whatever the progress";
}

TEST(ProgressBar, SetBackgroundResizesAndDropsTransparency) {
  TALProgressBar bar;
  EXPECT_EQ(bar.Width(), 200);
  EXPECT_EQ(bar.Height(), 20);
  bar.SetBackground(SolidImage(300, 12, {10, 20, 30, 0}));
  EXPECT_EQ(bar.Width(), 300);
  EXPECT_EQ(bar.Height(), 12);
  EXPECT_EQ(bar.Background.TransparencyMode(), ptmNone);
  EXPECT_EQ(bar.Buffer.Pixel(299, 11), (TRgba{10, 20, 30, 255})) << "colours as stored, opaque";
  EXPECT_EQ(bar.Surface().Pixel(0, 0), (TRgba{10, 20, 30, 255})) << "the control shows the buffer";
}

// Assigning the field bypasses the setter, which is what switches the image to ptmNone.
// SetBar(bar.Bar) hands the setter its own member, so it must cope with source and target being
// one object.
TEST(ProgressBar, ImagesStoredDirectlyKeepTheirAlpha) {
  TALProgressBar bar;
  bar.Bar = SolidImage(200, 20, {0, 0, 0, 0});
  EXPECT_EQ(bar.Bar.TransparencyMode(), ptmPartial);
  EXPECT_EQ(bar.Width(), 200);
  bar.SetBar(bar.Bar);
  EXPECT_EQ(bar.Bar.TransparencyMode(), ptmNone);
}

// The setters take no shortcut for an equal value: three calls give three notices.
TEST(ProgressBar, EverySetterPaintsAndNotifiesOnceEvenWithoutChange) {
  TALProgressBar bar;
  int notices = 0;
  bar.OnInvalidate = [&](TControl&) { ++notices; };
  bar.SetPosition(0);
  bar.SetMin(0);
  bar.SetPeakX(0);
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(bar.Buffer.Width(), 200);
}

}  // namespace
