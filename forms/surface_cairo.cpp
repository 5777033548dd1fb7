#include "forms/surface_cairo.h"

CairoSurface SurfaceOf(TBitmap& bitmap) {
  if (bitmap.Empty()) return nullptr;
  const cairo_format_t format = bitmap.PixelFormat() == pf32bit ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  // Both formats take four bytes a pixel with no padding, which is the
  // bitmap's own row length.
  return CairoSurface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.Bits()), format,
                                                          bitmap.Width(), bitmap.Height(), bitmap.Stride()));
}

CairoSurface SurfaceOf(const TBitmap& bitmap) { return SurfaceOf(const_cast<TBitmap&>(bitmap)); }
