// Composing a form's picture, the same on every host: the form's colour,
// then every visible control's surface over it in child order. The host
// puts the picture on the screen. Main thread only.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "forms/controls.h"

// Whether two rectangles overlap; edges that only touch do not.
bool Intersects(const TRect& a, const TRect& b);

// Composes the part of the picture inside `damage`. The picture is
// `width` x `height` opaque pixel words, rows back to back. A visible
// control in `dirty` paints itself again first (and leaves the set), as does
// one that has never painted, whether or not it lies in the damage.
void ComposeControls(uint32_t* picture, int width, int height, TColor background,
                     const std::vector<TControl*>& controls, std::set<TControl*>& dirty, const TRect& damage);
