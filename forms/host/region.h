// TRegion: a set of pixels made of rectangles, the shape of a window.
// Over cairo regions on the desktop and GDI regions on Windows; main thread
// only, like every window object.
#pragma once

#include <vector>

#include "forms/graphics.h"

#ifdef _WIN32
using TRegionHandle = struct HRGN__*;  // HRGN
#else
typedef struct _cairo_region cairo_region_t;
using TRegionHandle = cairo_region_t*;
#endif

class TRegion {
 public:
  TRegion();
  ~TRegion();
  TRegion(const TRegion& other);
  TRegion& operator=(const TRegion& other);
  TRegion(TRegion&& other) noexcept;
  TRegion& operator=(TRegion&& other) noexcept;

  void Union(const TRect& rect);
  void Union(const TRegion& other);
  void Subtract(const TRegion& other);
  void Intersect(const TRect& rect);
  void Intersect(const TRegion& other);
  // Toggles every pixel of the rectangle: removed where it was in, added
  // where it was out.
  void Xor(const TRect& rect);
  void Xor(const TRegion& other);

  bool Contains(int x, int y) const;
  bool Empty() const;
  bool operator==(const TRegion& other) const;
  std::vector<TRect> Rectangles() const;

  TRegionHandle Handle() const { return region_; }

 private:
  TRegionHandle region_;
};

// The pixels of a bitmap whose alpha is above 0, by runs of each row.
TRegion OpaqueRegion(const TBitmap& bitmap);
// The pixels of a PNG image whose alpha is exactly 0, moved by (dx, dy).
TRegion TransparentRegion(const TPngImage& image, int dx, int dy);
