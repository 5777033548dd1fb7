/*
 * Rebuilds the damaged part of the picture in one back-to-front pass, refreshing stale control
 * surfaces on the way.
 */
#include "forms/host/form_compose.h"

#include <algorithm>
#include <cstddef>

bool Intersects(const TRect& a, const TRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

void ComposeControls(uint32_t* picture, int width, int height, TColor background,
                     const std::vector<TControl*>& controls, std::set<TControl*>& dirty, const TRect& damage) {
  const uint32_t fill = OpaqueWord(background);
  const int left = std::max(damage.left, 0), right = std::min(damage.right, width);
  const int top = std::max(damage.top, 0), bottom = std::min(damage.bottom, height);
  // A damage wholly right of the picture, say 700 to 720 at width 640, clamps to 700 and 640, a
  // reversed range std::fill must not get.
  if (left < right)
    for (int y = top; y < bottom; ++y)
      std::fill(picture + static_cast<std::size_t>(y) * width + left,
                picture + static_cast<std::size_t>(y) * width + right, fill);
  for (TControl* control : controls) {
    // A hidden control keeps its dirty mark.
    if (!control->Visible()) continue;
    auto* graphic = dynamic_cast<TGraphicControl*>(control);
    if (!graphic) continue;
    // The mark goes before Paint runs, so one set during painting lasts until the next pass.
    if (dirty.erase(control) || graphic->Surface().Empty()) graphic->Paint();
    if (Intersects(control->BoundsRect(), damage))
      DrawBitmapOver(picture, width, height, true, control->Left(), control->Top(), graphic->Surface(), damage);
  }
}
