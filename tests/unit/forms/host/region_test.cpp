// Window regions: runs of pixels by alpha, and the exclusive-or that cuts
// transparent button pixels.
#include <gtest/gtest.h>

#include <vector>

#include "forms/host/region.h"

namespace {

TEST(Region, TransparentRegionHoldsExactlyTheAlphaZeroPixelsMoved) {
  TPngImage image(4, 2, ptmPartial);
  // Alpha 1 stands next to alpha 0 to pin the limit: only exact zero counts as transparent. Row 0
  // has a run that starts at the left edge, row 1 one that ends at the right edge.
  const uint8_t alpha[2][4] = {{0, 0, 1, 255}, {255, 0, 0, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) image.SetPixel(x, y, {1, 2, 3, alpha[y][x]});
  const TRegion region = TransparentRegion(image, 10, 20);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(region.Contains(10 + x, 20 + y), alpha[y][x] == 0) << x << "," << y;
  // This pixel is transparent in the image, but the region was moved by (10, 20), so its old place
  // must be outside.
  EXPECT_FALSE(region.Contains(0, 0));
}

TEST(Region, OpaqueRegionHoldsThePixelsWithAlphaAboveZero) {
  TBitmap bitmap(pf32bit);
  bitmap.SetSize(3, 1);
  bitmap.SetPixel(0, 0, {0, 0, 0, 0});
  bitmap.SetPixel(1, 0, {1, 1, 1, 1});
  bitmap.SetPixel(2, 0, {0, 0, 0, 0});
  const TRegion region = OpaqueRegion(bitmap);
  EXPECT_FALSE(region.Contains(0, 0));
  EXPECT_TRUE(region.Contains(1, 0));
  EXPECT_FALSE(region.Contains(2, 0));
}

TEST(Region, XorTogglesInsideAndOutside) {
  TRegion region;
  region.Union(TRect{0, 0, 10, 10});
  TRegion pixels;
  pixels.Union(TRect{9, 9, 10, 10});    // inside: removed
  pixels.Union(TRect{12, 0, 13, 1});    // outside: added
  // Right and bottom edges are exclusive, so {9, 9, 10, 10} is the single pixel (9, 9).
  region.Xor(pixels);
  EXPECT_FALSE(region.Contains(9, 9));
  EXPECT_TRUE(region.Contains(12, 0));
  EXPECT_TRUE(region.Contains(0, 0));
  // Exclusive-or undoes itself: the same pixels applied twice must give back a region equal to the
  // untouched square.
  region.Xor(pixels);
  TRegion original;
  original.Union(TRect{0, 0, 10, 10});
  EXPECT_TRUE(region == original);
}

// The window keeps the key-coloured pixels of a repainted rectangle by
// intersecting: an empty rectangle leaves nothing.
TEST(Region, IntersectKeepsOnlyWhatBothHold) {
  // An L shape. The rectangle {5, 5, 9, 9} lies within its bounds but in the notch, so
  // intersecting bounding boxes alone would fail.
  TRegion l;
  l.Union(TRect{0, 0, 10, 2});
  l.Union(TRect{0, 2, 2, 10});
  struct Case {
    const char* what;
    TRect with;
    std::vector<TRect> expected;
  } cases[] = {
      {"corner of both arms", {1, 1, 5, 5}, {{1, 1, 5, 2}, {1, 2, 2, 5}}},
      {"outside", {5, 5, 9, 9}, {}},
      {"empty rectangle", {3, 0, 3, 10}, {}},
  };
  for (const Case& c : cases) {
    TRegion byRect = l;
    byRect.Intersect(c.with);
    TRegion rect, byRegion = l;
    rect.Union(c.with);
    byRegion.Intersect(rect);
    TRegion expected;
    for (const TRect& r : c.expected) expected.Union(r);
    EXPECT_TRUE(byRect == expected) << c.what;
    EXPECT_TRUE(byRegion == expected) << c.what;
  }
}

}  // namespace
