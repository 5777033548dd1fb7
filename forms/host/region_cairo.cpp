/*
 * Keeps the pixel set in one cairo region that each object owns alone, translating between
 * edge-based rectangles and cairo's corner-and-size form. The set operations change that region in
 * place. Copy assignment, move assignment and intersecting with an empty rectangle put another
 * region behind Handle(), so a handle taken earlier must not be kept across them.
 */
#include "forms/host/region.h"

#include <cairo.h>

TRegion::TRegion() : region_(cairo_region_create()) {}
TRegion::~TRegion() { cairo_region_destroy(region_); }
TRegion::TRegion(const TRegion& other) : region_(cairo_region_copy(other.region_)) {}
TRegion& TRegion::operator=(const TRegion& other) {
  // Without this check a self-assignment would destroy the region it is about to copy.
  if (this != &other) {
    cairo_region_destroy(region_);
    region_ = cairo_region_copy(other.region_);
  }
  return *this;
}
// The source gets a fresh empty region, so its destructor has one of its own to destroy.
TRegion::TRegion(TRegion&& other) noexcept : region_(other.region_) { other.region_ = cairo_region_create(); }
TRegion& TRegion::operator=(TRegion&& other) noexcept {
  // The old region passes to the other object, which destroys it in its turn.
  std::swap(region_, other.region_);
  return *this;
}

namespace {
// Edges 10, 20, 30, 25 become x 10, y 20, width 20, height 5.
cairo_rectangle_int_t CairoRect(const TRect& r) { return {r.left, r.top, r.Width(), r.Height()}; }
}  // namespace

void TRegion::Union(const TRect& rect) {
  const cairo_rectangle_int_t r = CairoRect(rect);
  if (r.width > 0 && r.height > 0) cairo_region_union_rectangle(region_, &r);
}
void TRegion::Union(const TRegion& other) { cairo_region_union(region_, other.region_); }
void TRegion::Subtract(const TRegion& other) { cairo_region_subtract(region_, other.region_); }
void TRegion::Intersect(const TRegion& other) { cairo_region_intersect(region_, other.region_); }
void TRegion::Intersect(const TRect& rect) {
  const cairo_rectangle_int_t r = CairoRect(rect);
  // Nothing overlaps an empty rectangle, so the result is the empty set; Union and Xor leave the
  // set alone instead.
  if (r.width > 0 && r.height > 0)
    cairo_region_intersect_rectangle(region_, &r);
  else
    *this = TRegion();
}
void TRegion::Xor(const TRect& rect) {
  const cairo_rectangle_int_t r = CairoRect(rect);
  if (r.width > 0 && r.height > 0) cairo_region_xor_rectangle(region_, &r);
}
void TRegion::Xor(const TRegion& other) { cairo_region_xor(region_, other.region_); }

bool TRegion::Contains(int x, int y) const { return cairo_region_contains_point(region_, x, y); }
bool TRegion::Empty() const { return cairo_region_is_empty(region_); }
bool TRegion::operator==(const TRegion& other) const { return cairo_region_equal(region_, other.region_); }

std::vector<TRect> TRegion::Rectangles() const {
  std::vector<TRect> rects;
  const int count = cairo_region_num_rectangles(region_);
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region_, i, &r);
    rects.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
  }
  return rects;
}
