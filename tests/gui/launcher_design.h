// The default skin's launcher window as both platforms' window tests see it:
// points of the form design, and the background layer's check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "forms/pngimage.h"
#include "tests/gui/gui_session.h"

constexpr int kWidth = 1050, kHeight = 545;

struct Point {
  int x, y;
};

// Window points of the form design.
constexpr Point kLabel{100, 420};        // lblStatus
constexpr Point kPlainSkin{700, 250};    // no control: the background layer
constexpr Point kStartCorner{455, 378};  // StartBtn's transparent corner
constexpr Point kStartBody{465, 396};    // StartBtn's body, no text
constexpr Point kStartCentre{536, 396};
constexpr Point kFullCheck{489, 429};
constexpr Point kSoftCheck{586, 429};
constexpr Point kCloseBtn{604, 115};
constexpr Point kWebsiteCentre{122, 125};

inline uint8_t MulDiv(uint8_t value, uint8_t alpha) { return static_cast<uint8_t>((value * alpha + 127) / 255); }

// The background layer on the screen: the skin premultiplied by its alpha
// with rounding, drawn over the black root window (no compositor), and
// nothing where the alpha is 0. Checked on the plain skin and on a
// soft-edge pixel where rounding and truncation differ.
inline void ExpectBackgroundLayer(const TPngImage& screen, const TPngImage& skin, const WindowGeometry& g) {
  Point edge{-1, kHeight / 2};
  for (int column = 0; column < 40 && edge.x < 0; ++column) {
    const TRgba p = skin.Pixel(column, edge.y);
    if (p.a > 0 && p.a < 255 && p.r * p.a % 255 >= 128) edge.x = column;
  }
  ASSERT_GE(edge.x, 0) << "the skin has no soft edge on its middle row";
  for (Point at : {kPlainSkin, edge}) {
    const TRgba s = skin.Pixel(at.x, at.y);
    const TRgba shown = screen.Pixel(g.left + at.x, g.top + at.y);
    EXPECT_EQ(shown, (TRgba{MulDiv(s.r, s.a), MulDiv(s.g, s.a), MulDiv(s.b, s.a), 255})) << at.x << "," << at.y;
  }
  ASSERT_EQ(skin.Pixel(0, 0).a, 0);
  EXPECT_EQ(screen.Pixel(g.left, g.top), (TRgba{0, 0, 0, 255}));
  // The browser's strip at the window's right edge lies in the control
  // layer's region over the skin's soft corner: there too only the skin
  // shows, never a near-white speck of the control layer.
  int differing = 0;
  for (int y = 8; y < 8 + 21; ++y)
    for (int x = 1044; x < kWidth; ++x) {
      const TRgba s = skin.Pixel(x, y);
      differing += screen.Pixel(g.left + x, g.top + y) != TRgba{MulDiv(s.r, s.a), MulDiv(s.g, s.a), MulDiv(s.b, s.a), 255};
    }
  EXPECT_EQ(differing, 0) << "pixels of the browser's strip that are not the skin's";
}
