/*
 * Drives TImgBtn with small pictures whose red byte identifies them, then reads back state, shown
 * picture and cut frames. Mouse and enable events choose the state; a timer tick shows that
 * state's picture or its next frame, and also cuts any strips still waiting. A strip is a PNG of
 * the control's width holding FramesCount blocks one above the other, so bounds and count must be
 * set before the picture. MessageBoxRecorder catches the box the button raises when a size does
 * not fit.
 */
#include "Units/Imgbtn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tests/support/messagebox_recorder.h"
#include "tests/unit/forms/test_helpers.h"

namespace {

// A picture of one colour whose red byte names it.
TPicture& Still(TPicture& picture, int width, int height, uint8_t mark) {
  // Overwrites the caller's picture and returns it, so the call can stand directly inside a
  // setter's argument list.
  picture.Assign(SolidImage(width, height, {mark, 0, 0, 255}));
  return picture;
}

// Gives -1 when no PNG is shown, a value that no red byte can have.
int Shown(const TImgBtn& button) {
  const TPngImage* png = button.Picture().Png();
  return png ? png->Pixel(0, 0).r : -1;
}

// The marks start at 1, so neither a zero pixel nor the -1 of Shown can pass for one of them.
enum Mark : uint8_t { kUp = 1, kOver = 2, kDown = 3, kDis = 4 };

// Gives a 6 x 4 button four still pictures of its size through the setters.
void GiveStills(TImgBtn& button) {
  // The bounds come first because a PNG handed to a setter is measured against the control's size.
  button.SetBounds(0, 0, 6, 4);
  // One picture is overwritten for each of the four setters. The marks stay distinct only if a
  // setter copies what it is given.
  TPicture p;
  button.SetUpPict(Still(p, 6, 4, kUp));
  button.SetOverPict(Still(p, 6, 4, kOver));
  button.SetDownPict(Still(p, 6, 4, kDown));
  button.SetDisPict(Still(p, 6, 4, kDis));
}

// A 6 x 4 auto-sizing button with four still pictures of its size.
class ImgBtnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    button.Name = u"StartBtn";
    button.SetAutoSize(true);
    GiveStills(button);
  }
  TImgBtn button;
  MessageBoxRecorder boxes;
};

// Setting pictures alone shows nothing, hence -1 after construction; an event or a tick must come
// first. While Pressed is set, enter and leave are ignored. A left release goes to ibsUp even with
// the pointer still over the button. A right release clears Pressed but leaves ibsDown, so the
// next leave is obeyed again.
TEST_F(ImgBtnTest, MouseAndEnableStateTable) {
  enum Event { kLeftDown, kLeftUp, kRightUp, kEnter, kLeave, kEnable, kDisable, kTick };
  struct Case {
    const char* name;
    std::vector<Event> events;
    TImgBtnState state;
    int shown;
    bool pressed;
  } cases[] = {
      {"construction", {}, ibsUp, -1, false},
      {"enter", {kEnter}, ibsOver, kOver, false},
      {"enter then leave", {kEnter, kLeave}, ibsUp, kUp, false},
      {"press", {kEnter, kLeftDown}, ibsDown, kDown, true},
      {"pressed ignores leave and enter", {kLeftDown, kLeave, kEnter}, ibsDown, kDown, true},
      {"click shows up although over", {kEnter, kLeftDown, kLeftUp}, ibsUp, kUp, false},
      {"right release clears Pressed only", {kLeftDown, kRightUp}, ibsDown, kDown, false},
      {"then leave shows up", {kLeftDown, kRightUp, kLeave}, ibsUp, kUp, false},
      {"disable", {kDisable}, ibsDisabled, kDis, false},
      {"disabled ignores the mouse", {kDisable, kEnter, kLeftDown, kLeftUp, kLeave}, ibsDisabled, kDis, false},
      {"disabled tick shows disabled", {kDisable, kTick}, ibsDisabled, kDis, false},
      {"enable shows up", {kEnter, kDisable, kEnable}, ibsUp, kUp, false},
      {"tick shows the state's picture", {kEnter, kTick}, ibsOver, kOver, false},
  };
  for (const Case& c : cases) {
    // A fresh button for each case, so that no state carries over; the fixture's own button is not
    // used here.
    TImgBtn b;
    GiveStills(b);
    for (Event e : c.events) {
      switch (e) {
        case kLeftDown: b.MouseDown(mbLeft, 0, 1, 1); break;
        case kLeftUp: b.MouseUp(mbLeft, 0, 1, 1); break;
        case kRightUp: b.MouseUp(mbRight, 0, 1, 1); break;
        case kEnter: b.MouseEnter(); break;
        case kLeave: b.MouseLeave(); break;
        case kEnable: b.SetEnabled(true); break;
        case kDisable: b.SetEnabled(false); break;
        case kTick: b.OnTimer(); break;
      }
    }
    EXPECT_EQ(b.State(), c.state) << c.name;
    EXPECT_EQ(Shown(b), c.shown) << c.name;
    EXPECT_EQ(b.Pressed(), c.pressed) << c.name;
  }
}

TEST_F(ImgBtnTest, ClickReachesTheWindowThroughTheBaseControl) {
  int clicks = 0;
  button.OnClick = [&](TControl&) { ++clicks; };
  button.MouseDown(mbLeft, 0, 1, 1);
  button.MouseUp(mbLeft, 0, 1, 1);
  EXPECT_EQ(clicks, 1);
}

// A picture of exactly the control's size is a still: ticks show it as it is, cut no frames, leave
// the index at 0 and raise no box.
TEST_F(ImgBtnTest, StillPicturesOfTheControlsSizeMakeNoFrames) {
  for (int i = 0; i < 3; ++i) button.OnTimer();
  EXPECT_TRUE(button.UpFrames().empty());
  EXPECT_TRUE(button.DisFrames().empty());
  EXPECT_EQ(button.FrameIndex(), 0u);
  EXPECT_EQ(Shown(button), kUp);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// A strip of `blocks` random blocks of 6 x 4, with random alpha everywhere.
TPngImage RandomStrip(int blocks, unsigned seed) {
  // The fixed seed gives the same strip on every run. The braces around the four channels also fix
  // the order in which the random numbers are drawn.
  std::mt19937 random(seed);
  TPngImage strip(6, 4 * blocks, ptmPartial);
  for (int y = 0; y < strip.Height(); ++y)
    for (int x = 0; x < 6; ++x)
      strip.SetPixel(x, y, {uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())});
  return strip;
}

// Blocks after the first hold differences: frame k is block k XORed onto frame k - 1. Red bytes
// 10, 1, 1 therefore give frames 10, 11, 10. Alpha is not part of the XOR; each frame takes it
// from block 0.
TEST_F(ImgBtnTest, StripFramesAreTheXorOfBlocksWithBlockZerosAlpha) {
  const TPngImage strip = RandomStrip(45, 7);
  button.SetFramesCount(45);
  TPicture picture;
  picture.Assign(strip);
  // The setter cuts the strip at once, with no tick needed, because 180 rows are 45 blocks of the
  // control's 4 rows.
  button.SetUpPict(picture);
  ASSERT_EQ(button.UpFrames().size(), 45u);
  // Holds the running frame between passes of the k loop, so it must not be cleared for each
  // frame.
  std::vector<uint8_t> expected(6 * 4 * 4);
  for (int k = 0; k < 45; ++k) {
    const TPngImage& frame = *button.UpFrames()[k]->Png();
    ASSERT_EQ(frame.Width(), 6);
    ASSERT_EQ(frame.Height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const TRgba block = strip.Pixel(x, k * 4 + y), alpha = strip.Pixel(x, y);
        uint8_t* e = &expected[(y * 6 + x) * 4];
        e[0] = k ? e[0] ^ block.r : block.r;
        e[1] = k ? e[1] ^ block.g : block.g;
        e[2] = k ? e[2] ^ block.b : block.b;
        ASSERT_EQ(frame.Pixel(x, y), (TRgba{e[0], e[1], e[2], alpha.a})) << "frame " << k << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(button.UpPict().Height(), 180) << "the still picture keeps the whole strip";
}

TEST_F(ImgBtnTest, TicksCycleTheFramesOfTheState) {
  button.SetFramesCount(3);
  button.OnTimer();  // cuts nothing: every picture has the control's size
  TPngImage strip(6, 12, ptmPartial);
  for (int block = 0; block < 3; ++block) strip.SetPixel(0, block * 4, {uint8_t(block ? 1 : 10), 0, 0, 255});
  TPicture picture;
  picture.Assign(strip);
  button.SetUpPict(picture);
  // Puts the still strip on show but does not rewind the frame index: the next tick shows frame 1
  // (11), not frame 0 (10).
  button.SetEnabled(true);
  EXPECT_EQ(button.Picture().Height(), 12) << "SetEnabled shows the still strip first";
  std::vector<int> shown;
  for (int i = 0; i < 4; ++i) {
    button.OnTimer();
    shown.push_back(Shown(button));
  }
  // FrameIndex was 1 after the first tick; frames are 10, 10^1, 10^1^1.
  EXPECT_EQ(shown, (std::vector<int>{11, 10, 10, 11}));
  // The auto-sizing button was 12 tall while the strip was shown and is back to 4 once a frame is.
  EXPECT_EQ(button.Height(), 4);
}

// SetEnabled shows a still strip, which makes an auto-sizing button as tall
// as the strip until a frame is shown. The first tick cuts every picture
// again: against the button's own size, not the strip's, so no dimension
// box, as it is when the run enables its buttons before that tick.
TEST_F(ImgBtnTest, TheFirstTickCutsAgainstTheButtonsSizeAfterSetEnabledShowedAStrip) {
  button.SetFramesCount(3);
  TPicture strip;
  for (const auto set : {&TImgBtn::SetUpPict, &TImgBtn::SetDownPict, &TImgBtn::SetOverPict, &TImgBtn::SetDisPict}) {
    strip.Assign(RandomStrip(3, 7));
    (button.*set)(strip);
  }
  ASSERT_EQ(button.UpFrames().size(), 3u);
  // The setters have already cut their own frames, but FramesReady stays false until a tick has
  // gone over all the pictures.
  ASSERT_FALSE(button.FramesReady());
  for (const bool enabled : {false, true}) {
    // Asks for a new cut, so that the second pass also meets a first tick while the strip makes
    // the button 12 tall.
    button.SetFramesCount(3);
    button.SetEnabled(enabled);
    ASSERT_EQ(button.Height(), 12) << "SetEnabled shows the still strip first";
    button.OnTimer();
    EXPECT_TRUE(boxes.Boxes().empty()) << enabled;
    EXPECT_EQ(button.Height(), 4) << enabled;
    EXPECT_EQ(button.UpFrames().size(), 3u) << enabled;
    EXPECT_EQ(button.DisFrames().size(), 3u) << enabled;
  }
}

// A count of 0 is stored as 1 and resets the index, yet it drops no frames and asks for no new
// cut. Another count clears FramesReady, and the next tick does the cutting.
TEST_F(ImgBtnTest, SetFramesCountZeroKeepsFramesAndOtherCountsRecutAtTheNextTick) {
  button.SetFramesCount(2);
  TPicture strip;
  strip.Assign(RandomStrip(2, 1));
  button.SetUpPict(strip);
  button.OnTimer();
  ASSERT_EQ(button.UpFrames().size(), 2u);
  ASSERT_TRUE(button.FramesReady());
  button.SetFramesCount(0);
  EXPECT_EQ(button.FramesCount(), 1u);
  EXPECT_EQ(button.FrameIndex(), 0u);
  EXPECT_EQ(button.UpFrames().size(), 2u);
  EXPECT_TRUE(button.FramesReady());

  // A picture copied in directly, as the form stores them, is cut by the tick.
  button.DownPict().Assign(RandomStrip(5, 2));
  // Writing into the stored picture bypasses the setter, so nothing is cut here; the new count and
  // the tick below do it.
  button.UpPict().Assign(RandomStrip(5, 3));
  button.SetFramesCount(5);
  EXPECT_FALSE(button.FramesReady());
  button.OnTimer();
  EXPECT_EQ(button.DownFrames().size(), 5u);
  EXPECT_EQ(button.UpFrames().size(), 5u);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// With 8 frames a 20 x 10 control accepts a PNG of 20 x 10 or 20 x 80. The caption gives the
// actual size first, then the expected strip. The picture is stored all the same, only without
// frames.
TEST_F(ImgBtnTest, PngFittingNeitherTheControlNorAStripShowsTheDimensionBox) {
  button.SetBounds(0, 0, 20, 10);
  button.SetFramesCount(8);
  TPicture wrong;
  wrong.Assign(TPngImage(20, 90));
  button.SetOverPict(wrong);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, u"Wymiarowości się nie zgadzają w \"StartBtn\".");
  EXPECT_EQ(boxes.Boxes()[0].caption, u"20x90; 20x80");
  EXPECT_EQ(boxes.Boxes()[0].flags, unsigned{MB_OK});
  EXPECT_TRUE(button.OverFrames().empty());
  EXPECT_EQ(button.OverPict().Height(), 90);
}

// 6 x 8 would be exactly two blocks of 4 rows, but only a PNG is cut; a bitmap is passed over
// without a box.
TEST_F(ImgBtnTest, BitmapOfAnotherSizeMakesNoFramesAndNoBox) {
  TBitmap bitmap;
  bitmap.SetSize(6, 8);
  TPicture picture;
  picture.Assign(bitmap);
  button.SetFramesCount(2);
  button.SetDownPict(picture);
  EXPECT_TRUE(button.DownFrames().empty());
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ImgBtnTest, TheTimerTicksAtItsIntervalAndNotAtZero) {
  EXPECT_EQ(button.Timer().Interval(), 1000u);
  EXPECT_TRUE(button.Timer().Enabled());
  // FramesReady turns true only through a tick, so it serves as proof of whether the timer fired.
  button.SetInterval(0);
  RunMainLoopFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(button.FramesReady()) << "no tick at interval 0";
  button.SetInterval(5);
  RunMainLoopFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(button.FramesReady());
  EXPECT_EQ(Shown(button), kUp);
}

}  // namespace
