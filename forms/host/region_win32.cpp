// TRegion over GDI regions: the set operations are CombineRgn's.
#include "platform/win32.h"

#include "forms/host/region.h"

#include <utility>

namespace {

// CombineRgn writes only into a region that already exists, so even a copy starts from this one.
HRGN EmptyRegion() { return CreateRectRgn(0, 0, 0, 0); }

// The target is the first operand as well as the result, which matters for RGN_DIFF: the other's
// pixels are taken out of the target.
void Combine(HRGN target, HRGN other, int mode) { CombineRgn(target, target, other, mode); }

void CombineRect(HRGN target, const TRect& rect, int mode) {
  // An empty rectangle changes nothing, which suits union and xor; Intersect has to handle that
  // case itself.
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  HRGN r = CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
  Combine(target, r, mode);
  DeleteObject(r);
}

}  // namespace

TRegion::TRegion() : region_(EmptyRegion()) {}
TRegion::~TRegion() {
  if (region_) DeleteObject(region_);
}
TRegion::TRegion(const TRegion& other) : region_(EmptyRegion()) { CombineRgn(region_, other.region_, nullptr, RGN_COPY); }
TRegion& TRegion::operator=(const TRegion& other) {
  // Copies the pixels into the existing GDI region, so the handle stays the same; a move
  // assignment swaps handles instead.
  if (this != &other) CombineRgn(region_, other.region_, nullptr, RGN_COPY);
  return *this;
}
TRegion::TRegion(TRegion&& other) noexcept : region_(other.region_) { other.region_ = EmptyRegion(); }
TRegion& TRegion::operator=(TRegion&& other) noexcept {
  std::swap(region_, other.region_);
  return *this;
}

void TRegion::Union(const TRect& rect) { CombineRect(region_, rect, RGN_OR); }
void TRegion::Union(const TRegion& other) { Combine(region_, other.region_, RGN_OR); }
void TRegion::Subtract(const TRegion& other) { Combine(region_, other.region_, RGN_DIFF); }
void TRegion::Intersect(const TRegion& other) { Combine(region_, other.region_, RGN_AND); }
void TRegion::Intersect(const TRect& rect) {
  // CombineRect would skip an empty rectangle and keep every pixel, so the set is emptied here.
  if (rect.Width() <= 0 || rect.Height() <= 0)
    SetRectRgn(region_, 0, 0, 0, 0);
  else
    CombineRect(region_, rect, RGN_AND);
}
void TRegion::Xor(const TRect& rect) { CombineRect(region_, rect, RGN_XOR); }
void TRegion::Xor(const TRegion& other) { Combine(region_, other.region_, RGN_XOR); }

bool TRegion::Contains(int x, int y) const { return PtInRegion(region_, x, y); }
bool TRegion::Empty() const {
  RECT box;
  return GetRgnBox(region_, &box) == NULLREGION;
}
bool TRegion::operator==(const TRegion& other) const { return EqualRgn(region_, other.region_); }

std::vector<TRect> TRegion::Rectangles() const {
  std::vector<TRect> rects;
  // With no buffer the call returns the bytes needed: a 32-byte header plus 16 per rectangle, so
  // 64 for two. A failure gives 0 and ends in an empty list.
  const DWORD size = GetRegionData(region_, 0, nullptr);
  if (size < sizeof(RGNDATAHEADER)) return rects;
  std::vector<unsigned char> buffer(size);
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  if (GetRegionData(region_, size, data) != size) return rects;
  // The rectangles follow the header as RECTs, whose right and bottom edges are exclusive like
  // TRect's, so they are copied unchanged.
  const auto* r = reinterpret_cast<const RECT*>(data->Buffer);
  for (DWORD i = 0; i < data->rdh.nCount; ++i) rects.push_back({r[i].left, r[i].top, r[i].right, r[i].bottom});
  return rects;
}
