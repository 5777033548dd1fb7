/*
 * Checks decoding, encoding and editing of PNG images held in memory. Most tests start from one
 * small gradient, send it through the encoder and decoder or edit it, and compare pixels and
 * transparency mode with the original. The colour type cases instead decode streams that libpng
 * wrote directly, so a mistake shared by the project's own encoder and decoder cannot hide there.
 */
#include "forms/pngimage.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "tests/unit/forms/png_fixtures.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reads from the start of the stream and drops the end position; tests that care about the
// position call LoadFromBuffer themselves.
TPngImage Decode(const std::string& stream) {
  TPngImage image;
  std::size_t position = 0;
  image.LoadFromBuffer(Bytes(stream), position);
  return image;
}

// A 3 x 2 image whose every pixel differs in every byte, alpha included.
TPngImage Gradient() {
  // Pixel (2, 1) becomes red 91, green 191, blue 181, alpha 123. Alpha runs from 0 to 123 and is
  // not 255 anywhere, so a lost alpha channel shows in each pixel.
  TPngImage image(3, 2, ptmPartial);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      image.SetPixel(x, y, {uint8_t(10 + x * 40 + y), uint8_t(200 - x - y * 7), uint8_t(x * 90 + y), uint8_t(x * 60 + y * 3)});
  return image;
}

TEST(PngImage, SaveAndLoadKeepEveryColourAndAlphaByte) {
  const TPngImage original = Gradient();
  const TPngImage copy = Decode(original.SaveToString());
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.TransparencyMode(), ptmPartial);
}

TEST(PngImage, OpaqueImageIsSavedWithoutAlphaAndStaysOpaque) {
  TPngImage image = Gradient();
  image.RemoveTransparency();
  const TPngImage copy = Decode(image.SaveToString());
  EXPECT_EQ(copy.TransparencyMode(), ptmNone);
  // Colours stay at 91, 191, 181 while the alpha of 123 reads back as 255.
  EXPECT_EQ(copy.Pixel(2, 1), (TRgba{image.Pixel(2, 1).r, image.Pixel(2, 1).g, image.Pixel(2, 1).b, 255}));
}

TEST(PngImage, LoadsFromAnyPositionAndStopsAfterTheEndChunk) {
  const std::string stream = Gradient().SaveToString();
  const std::vector<uint8_t> buffer = Bytes("junk" + stream + "trailing bytes that are not read");
  // Skips the four bytes of "junk"; after loading, the position must stand on the first trailing
  // byte.
  std::size_t position = 4;
  TPngImage image;
  image.LoadFromBuffer(buffer, position);
  EXPECT_EQ(image, Gradient());
  EXPECT_EQ(position, 4 + stream.size());
}

TEST(PngImage, BrokenStreamsRaiseAndLeaveTheImageAlone) {
  const std::string stream = Gradient().SaveToString();
  // A PNG's end chunk is 12 bytes long, so cutting 6 leaves all the pixel data but a broken
  // ending, which must still be refused.
  struct Case {
    const char* defect;
    std::string bytes;
  } cases[] = {
      {"truncated before the end chunk", stream.substr(0, stream.size() - 6)},
      {"not a PNG", "GIF89a and more"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    // The 1 x 1 size differs from the 3 x 2 stream, so a partly applied load would show in the
    // width. The position too may move only on success.
    TPngImage image(1, 1);
    std::size_t position = 0;
    EXPECT_THROW(image.LoadFromBuffer(Bytes(c.bytes), position), Exception) << c.defect;
    EXPECT_EQ(image.Width(), 1) << c.defect;
    EXPECT_EQ(position, 0u) << c.defect;
  }
}

TEST(PngImage, TransparencyModeFollowsTheColourTypeAndTransparencyChunk) {
  // Alpha values of only 0 and 255 give ptmBit, and one palette entry of 128 is enough for
  // ptmPartial. A colour key makes the matching pixel's alpha 0, and gray 77 spreads to all three
  // colours.
  struct Case {
    const char* name;
    PngFixture fixture;
    TPngTransparencyMode mode;
    TRgba firstPixel;
  } cases[] = {
      {"rgb", {PNG_COLOR_TYPE_RGB, 1, 1, {1, 2, 3}, {}, {}}, ptmNone, {1, 2, 3, 255}},
      {"gray", {PNG_COLOR_TYPE_GRAY, 1, 1, {77}, {}, {}}, ptmNone, {77, 77, 77, 255}},
      {"rgb with colour key", {PNG_COLOR_TYPE_RGB, 2, 1, {0, 0, 0, 9, 9, 9}, {}, {}, true}, ptmBit, {0, 0, 0, 0}},
      {"palette all on or off", {PNG_COLOR_TYPE_PALETTE, 2, 1, {0, 1}, {{5, 6, 7}, {8, 9, 10}}, {0, 255}, false}, ptmBit,
       {5, 6, 7, 0}},
      {"palette with partial alpha", {PNG_COLOR_TYPE_PALETTE, 1, 1, {0}, {{5, 6, 7}}, {128}, false}, ptmPartial,
       {5, 6, 7, 128}},
      {"gray with alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 1, 1, {50, 60}, {}, {}}, ptmPartial, {50, 50, 50, 60}},
      {"rgba", {PNG_COLOR_TYPE_RGBA, 1, 1, {1, 2, 3, 4}, {}, {}}, ptmPartial, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    const TPngImage image = Decode(EncodeFixture(c.fixture));
    EXPECT_EQ(image.TransparencyMode(), c.mode) << c.name;
    EXPECT_EQ(image.Pixel(0, 0), c.firstPixel) << c.name;
  }
}

TEST(PngImage, CropKeepsTheTopLeftPixelsWithAlpha) {
  const TPngImage original = Gradient();
  const TPngImage crop = original.Cropped(2, 1);
  ASSERT_EQ(crop.Width(), 2);
  ASSERT_EQ(crop.Height(), 1);
  EXPECT_EQ(crop.Pixel(1, 0), original.Pixel(1, 0));
  EXPECT_EQ(crop.TransparencyMode(), ptmPartial);
  EXPECT_EQ(original.Cropped(10, 10), original) << "a larger rectangle is clamped to the image";
  // No columns (a skin's zero-width button): an empty image, nothing copied.
  const TPngImage empty = original.Cropped(0, 2);
  // The height of 2 survives although no pixel is left.
  EXPECT_EQ(empty.Width(), 0);
  EXPECT_EQ(empty.Height(), 2);
}

TEST(PngImage, RemoveTransparencyKeepsColoursAsStored) {
  TPngImage image = Gradient();
  image.RemoveTransparency();
  EXPECT_EQ(image.TransparencyMode(), ptmNone);
  EXPECT_EQ(image.Pixel(0, 0), (TRgba{10, 200, 0, 255})) << "alpha 0 does not blacken the colour";
}

}  // namespace
