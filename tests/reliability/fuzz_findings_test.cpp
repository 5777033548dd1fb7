// Inputs the fuzz targets (tests/fuzz) found to break the code, kept as
// ordinary tests once fixed.
#include <gtest/gtest.h>

#include "tests/support/messagebox_recorder.h"
#include "Units/Imgbtn.h"

namespace {

// A frame count whose 32-bit product with the button's height wraps round to
// the strip's height used to pass the size check, and the cut then read rows
// far past the strip's end. Now the strip must hold every frame.
TEST(FuzzFindings, FrameCountThatWrapsIsASizeMismatch) {
  struct Case {
    const char* name;
    uint32_t framesCount;
    int stripHeight;
    std::size_t frames;  // cut; 0 with the mismatch box
  } cases[] = {
      {"2^31 + 2 frames of height 2 wrap to 4 rows", 0x80000002u, 4, 0},
      {"2^31 + 3 frames of height 2 wrap to 6 rows", 0x80000003u, 6, 0},
      {"2 frames of height 2 in 4 rows", 2, 4, 2},
  };
  for (const auto& c : cases) {
    MessageBoxRecorder boxes;
    TImgBtn button;
    button.Name = u"StartBtn";
    button.SetSize(1, 2);
    button.SetFramesCount(c.framesCount);
    TPicture strip;
    strip.Assign(TPngImage(1, c.stripHeight));
    TFrameSet frames;
    button.preprocess(&strip, frames);
    EXPECT_EQ(frames.size(), c.frames) << c.name;
    EXPECT_EQ(boxes.Boxes().size(), c.frames == 0 ? 1u : 0u) << c.name;
  }
}

}  // namespace
