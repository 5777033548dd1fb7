// The regions of a picture's pixels, built by runs of each row: the same on
// every platform, over whichever region the platform has.
#include "forms/host/region.h"

namespace {

// Adds the runs of each row where `inside` holds.
template <typename Inside>
TRegion RegionOfRuns(int width, int height, int dx, int dy, Inside inside) {
  TRegion region;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      while (x < width && !inside(x, y)) ++x;
      const int start = x;
      while (x < width && inside(x, y)) ++x;
      if (x > start) region.Union(TRect{start + dx, y + dy, x + dx, y + dy + 1});
    }
  }
  return region;
}

}  // namespace

TRegion OpaqueRegion(const TBitmap& bitmap) {
  return RegionOfRuns(bitmap.Width(), bitmap.Height(), 0, 0,
                      [&](int x, int y) { return bitmap.Pixel(x, y).a > 0; });
}

TRegion TransparentRegion(const TPngImage& image, int dx, int dy) {
  return RegionOfRuns(image.Width(), image.Height(), dx, dy,
                      [&](int x, int y) { return image.Row(y)[x * 4 + 3] == 0; });
}
