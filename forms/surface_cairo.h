// A cairo image surface over a bitmap's own pixels, without a copy: for
// drawing text into a bitmap and painting one on the screen. The surface must
// be gone before the bitmap changes size.
#pragma once

#include <cairo.h>

#include <memory>

#include "forms/graphics.h"

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// Null while the bitmap is 0 x 0. Drawing on the surface of a const bitmap
// is not allowed: it is for reading (a source to paint from) only.
CairoSurface SurfaceOf(TBitmap& bitmap);
CairoSurface SurfaceOf(const TBitmap& bitmap);
