// A one-colour PNG image, the fixture of most pixel tests.
#pragma once

#include "forms/pngimage.h"

inline TPngImage SolidImage(int width, int height, TRgba color) {
  TPngImage image(width, height, ptmPartial);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel(x, y, color);
  return image;
}
