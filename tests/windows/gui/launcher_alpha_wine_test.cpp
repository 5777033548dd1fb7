// The Windows launcher's background layer under Wine with a compositor
// (xcompmgr) on the tests' display: real per-pixel blending, read from the
// screen over a backdrop of a known colour.
#include "tests/windows/gui/wine_launcher.h"

namespace {

// With a compositor on the display the background layer is blended by its
// alpha over what lies beneath: a soft-edge pixel shows the skin
// premultiplied with rounding plus the backdrop's share, a fully
// transparent one the backdrop alone, the plain skin itself.
TEST_F(WineLauncherWindow, BlendsTheBackgroundLayerOverWhatLiesBeneathWithACompositor) {
  ASSERT_TRUE(fs::exists("/usr/bin/xcompmgr")) << "no xcompmgr: scripts/windows/deps installs it";
  constexpr TRgba kBeneath{40, 120, 200, 255};
  const Backdrop backdrop(X(), kBeneath);
  DisplayProcess compositor(X(), {"xcompmgr"}, temp.Path());
  auto server = Serve({{"game.exe", "not run here"}});
  Stamp(server->BaseUrl(), "game.exe");
  auto launcher = Start();
  const auto windows = LayerWindows();
  ASSERT_EQ(windows.size(), 2u);
  const WindowGeometry g = Screen().Geometry(windows[0]);

  const TPngImage skin = SkinPackImage(-1);
  std::vector<Point> points = {{0, 0}, kPlainSkin};
  for (int x = 0; x < 40; ++x)
    if (const uint8_t a = skin.Pixel(x, kHeight / 2).a; a > 0 && a < 255) points.push_back({x, kHeight / 2});
  ASSERT_GT(points.size(), 3u) << "the skin has no soft edge on its middle row";
  ASSERT_EQ(skin.Pixel(0, 0).a, 0);
  auto expected = [&](Point at) {
    const TRgba s = skin.Pixel(at.x, at.y);
    const uint8_t rest = 255 - s.a;
    return TRgba{static_cast<uint8_t>(MulDiv(s.r, s.a) + MulDiv(kBeneath.r, rest)),
                 static_cast<uint8_t>(MulDiv(s.g, s.a) + MulDiv(kBeneath.g, rest)),
                 static_cast<uint8_t>(MulDiv(s.b, s.a) + MulDiv(kBeneath.b, rest)), 255};
  };
  TPngImage screen;
  WaitUntil(
      [&] {
        screen = Screen().Screenshot();
        return std::all_of(points.begin(), points.end(), [&](Point at) {
          return screen.Pixel(g.left + at.x, g.top + at.y) == expected(at);
        });
      },
      20s);
  for (const Point at : points) {
    const TRgba shown = screen.Pixel(g.left + at.x, g.top + at.y), e = expected(at);
    EXPECT_EQ(shown, e) << "at " << at.x << "," << at.y << ": shown " << int{shown.r} << "," << int{shown.g} << ","
                        << int{shown.b} << ", expected " << int{e.r} << "," << int{e.g} << "," << int{e.b}
                        << " (alpha " << int{skin.Pixel(at.x, at.y).a} << ")";
  }
}

}  // namespace
