// The same skin, strings and font give the same pixels in both builds: the
// Windows launcher under Wine and the desktop launcher, each on a display of
// its own and driven into the same states, are compared with each other on
// the composed window (the background layer, the skin, the bars and the
// controls' pictures; text is each platform's own) and, button by button
// and state by state, with the desktop build's painting of the button's
// picture over the skin.
#include "tests/windows/gui/wine_launcher.h"

#include "Units/Imgbtn.h"
#include "tests/support/fault_server.h"

namespace {

// Rectangles of the form design.
constexpr TRect kCloseBtn{590, 104, 590 + 28, 104 + 22};
constexpr TRect kMinBtn{553, 104, 553 + 28, 104 + 22};
constexpr TRect kWebsiteBtn{92, 118, 92 + 61, 118 + 15};
constexpr TRect kStartBtn{455, 378, 455 + 162, 378 + 37};
constexpr TRect kFullCheckBtn{452, 424, 452 + 74, 424 + 10};
constexpr TRect kSoftCheckBtn{547, 424, 547 + 78, 424 + 10};
// The labels, whose text each platform draws with its own means.
constexpr TRect kLabels[] = {{92, 366, 92 + 165, 366 + 15}, kStatusLine, {360, 366, 360 + 85, 366 + 15}};

bool Inside(const TRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// One launcher window on one display.
struct Window {
  const Desktop* screen;
  WindowGeometry g;
};

// The words a button's area shows in the desktop build's painting: the
// skin, and the button's picture (an image control's surface) laid over it.
std::vector<uint32_t> PaintedOverSkin(const TPngImage& skin, const TRect& area, const TPicture& picture) {
  std::vector<uint32_t> words;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) words.push_back(Word(skin.Pixel(x, y)));
  TImage image;
  image.SetBounds(0, 0, area.Width(), area.Height());
  image.Picture().Assign(&picture);
  image.Paint();
  DrawBitmapOver(words.data(), area.Width(), area.Height(), true, 0, 0, image.Surface(),
                 {0, 0, area.Width(), area.Height()});
  return words;
}

// The pixels of `area` on the screen that differ from `expected`.
int Differing(const TPngImage& screen, const WindowGeometry& g, const TRect& area,
              const std::vector<uint32_t>& expected) {
  int differing = 0;
  std::size_t i = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x, ++i) {
      const uint32_t word = expected[i];
      const TRgba e{static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 255};
      differing += !SameColour(screen.Pixel(g.left + x, g.top + y), e);
    }
  return differing;
}

class WinePixelParity : public WineLauncherWindow {
 protected:
  std::unique_ptr<XvfbServer> desktopDisplay_;
  std::unique_ptr<Desktop> desktopScreen_;
  std::unique_ptr<DisplayProcess> desktopLauncher_, windowsLauncher_;
  std::vector<Window> builds_;  // the desktop's, the Windows one's
  const char* const buildNames_[2] = {"desktop", "Windows"};

  void SetUp() override {
    WineLauncherWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    desktopDisplay_ = std::make_unique<XvfbServer>();
    desktopScreen_ = std::make_unique<Desktop>(*desktopDisplay_);
  }

  fs::path DesktopFolder() const { return temp / "desktop"; }

  // Stamps both launchers with the same settings and starts them, each on
  // its display; fills builds_ once both show their layers.
  void StartBoth(const std::string& address) {
    Stamp(address, "game.exe");
    StampLauncher(DesktopFolder(), {"--address", address, "--game", "game.exe"});
    desktopLauncher_ = std::make_unique<DisplayProcess>(
        *desktopDisplay_, std::vector<std::string>{(DesktopFolder() / "launcher").string()}, DesktopFolder());
    windowsLauncher_ = Start();
    std::vector<std::string> desktopWindows;
    WaitUntil([&] { return (desktopWindows = desktopScreen_->Windows("Mirra")).size() == 2; }, 20s);
    const auto windowsWindows = LayerWindows();
    ASSERT_EQ(desktopWindows.size(), 2u) << "the desktop launcher shows no window";
    ASSERT_EQ(windowsWindows.size(), 2u) << "the Windows launcher shows no window";
    builds_ = {{desktopScreen_.get(), desktopScreen_->Geometry(desktopWindows[0])},
               {&Screen(), Screen().Geometry(windowsWindows[0])}};
    for (const Window& w : builds_) w.screen->MoveTo(w.g.left + kPlainSkin.x, w.g.top + kPlainSkin.y);
  }

  // Waits until both builds' StartBtn is enabled (true) or disabled.
  bool AwaitStartEnabled(bool enabled) {
    return std::all_of(builds_.begin(), builds_.end(), [&](const Window& w) {
      return WaitUntil([&] { return StartDisabled(*w.screen, w.g) != enabled; }, 30s);
    });
  }

  // Both builds show the same pixels over the whole window but `excluded`.
  void ExpectSameWindow(const std::vector<TRect>& excluded) {
    int differing = -1;
    Point first{-1, -1};
    WaitUntil(
        [&] {
          const TPngImage shots[] = {builds_[0].screen->Screenshot(), builds_[1].screen->Screenshot()};
          differing = 0;
          first = {-1, -1};
          for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
              if (std::any_of(excluded.begin(), excluded.end(), [&](const TRect& r) { return Inside(r, x, y); }))
                continue;
              const bool same = shots[0].Pixel(builds_[0].g.left + x, builds_[0].g.top + y) ==
                                shots[1].Pixel(builds_[1].g.left + x, builds_[1].g.top + y);
              if (!same && first.x < 0) first = {x, y};
              differing += !same;
            }
          return differing == 0;
        },
        10s);
    EXPECT_EQ(differing, 0) << "first at " << first.x << "," << first.y;
  }

  // Both builds show the button as the desktop paints `still` over the skin,
  // or any of its frames when it is a strip of `frames` (cut as the
  // desktop's button cuts them).
  void ExpectButtonPainted(const TRect& button, const TPngImage& still, uint32_t frames) {
    TPicture picture;
    picture.Assign(still);
    TImgBtn cutter;
    cutter.SetBounds(0, 0, button.Width(), button.Height());
    cutter.SetFramesCount(frames);
    cutter.SetUpPict(picture);
    const TPngImage skin = SkinPackImage(-1);
    std::vector<std::vector<uint32_t>> expected;
    for (const auto& frame : cutter.UpFrames()) expected.push_back(PaintedOverSkin(skin, button, *frame));
    if (expected.empty()) expected.push_back(PaintedOverSkin(skin, button, picture));
    for (std::size_t b = 0; b < builds_.size(); ++b) {
      const Window& w = builds_[b];
      int fewest = button.Width() * button.Height();
      WaitUntil(
          [&] {
            const TPngImage shot = w.screen->Screenshot();
            for (const auto& frame : expected) fewest = std::min(fewest, Differing(shot, w.g, button, frame));
            return fewest == 0;
          },
          5s);
      EXPECT_EQ(fewest, 0) << "pixels differing from the nearest frame in the " << buildNames_[b] << " build";
    }
  }
};

TEST_F(WinePixelParity, BothBuildsShowTheSamePixelsOfTheSkinTheBarsAndTheButtons) {
  auto server = Serve({{"game.exe", "not run here"}, {"data/a.bin", GeneratedContent(5000, 3)}});
  StartBoth(server->BaseUrl());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(DesktopFolder() / "data.dat") && fs::exists(GameFolder() / "data.dat"); },
                        30s));
  ASSERT_TRUE(AwaitStartEnabled(true)) << "a first run did not end";
  {
    SCOPED_TRACE("the composed window but its labels and the animated StartBtn");
    std::vector<TRect> excluded(std::begin(kLabels), std::end(kLabels));
    excluded.push_back(kStartBtn);
    ExpectSameWindow(excluded);
  }

  enum Action { kIdle, kPointerOver, kPressed };
  struct Case {
    const char* what;
    TRect button;
    Action action;
    const char* design;  // the design picture shown, or null for pack image `packId`
    int packId;
    uint32_t frames;  // the button's frame count: a strip of as many frames, any of which may show
  } cases[] = {
      {"CloseBtn up", kCloseBtn, kIdle, "CloseBtn_Up.png", 0, 1},
      {"CloseBtn under the pointer", kCloseBtn, kPointerOver, "CloseBtn_Over.png", 0, 1},
      {"CloseBtn pressed", kCloseBtn, kPressed, "CloseBtn_Down.png", 0, 1},
      {"MinBtn up", kMinBtn, kIdle, "MinBtn_Up.png", 0, 1},
      {"MinBtn under the pointer", kMinBtn, kPointerOver, "MinBtn_Over.png", 0, 1},
      {"MinBtn pressed", kMinBtn, kPressed, "MinBtn_Down.png", 0, 1},
      {"WebsiteBtn up", kWebsiteBtn, kIdle, "WebsiteBtn_Up.png", 0, 1},
      {"WebsiteBtn under the pointer", kWebsiteBtn, kPointerOver, "WebsiteBtn_Over.png", 0, 1},
      {"WebsiteBtn pressed", kWebsiteBtn, kPressed, "WebsiteBtn_Down.png", 0, 1},
      {"FullCheckBtn up", kFullCheckBtn, kIdle, nullptr, 54, 1},
      {"FullCheckBtn under the pointer", kFullCheckBtn, kPointerOver, nullptr, 55, 1},
      {"FullCheckBtn pressed", kFullCheckBtn, kPressed, nullptr, 54, 1},
      {"SoftCheckBtn up", kSoftCheckBtn, kIdle, nullptr, 50, 1},
      {"SoftCheckBtn under the pointer", kSoftCheckBtn, kPointerOver, nullptr, 51, 1},
      {"SoftCheckBtn pressed", kSoftCheckBtn, kPressed, nullptr, 50, 1},
      {"StartBtn up", kStartBtn, kIdle, nullptr, 57, 45},
      {"StartBtn under the pointer (a still picture)", kStartBtn, kPointerOver, nullptr, 58, 45},
      {"StartBtn pressed", kStartBtn, kPressed, nullptr, 57, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Point centre{(c.button.left + c.button.right) / 2, (c.button.top + c.button.bottom) / 2};
    for (const Window& w : builds_) {
      if (c.action != kIdle) w.screen->MoveTo(w.g.left + centre.x, w.g.top + centre.y);
      if (c.action == kPressed) w.screen->Press();
    }
    ExpectButtonPainted(c.button, c.design ? DesignImage(c.design) : SkinPackImage(c.packId), c.frames);
    // Released away from the button, which so sees no click.
    for (const Window& w : builds_) {
      w.screen->MoveTo(w.g.left + kPlainSkin.x, w.g.top + kPlainSkin.y);
      if (c.action == kPressed) w.screen->Release();
    }
  }
}

// During a run: the disabled buttons' pictures and the bars before any
// progress, while both launchers wait for a files.xml that does not come.
TEST_F(WinePixelParity, BothBuildsShowTheSamePixelsDuringARun) {
  FaultServer server;
  FaultResponse slow = FaultResponse::Bytes("");
  // Both launchers, the one under Wine started later, are still waiting
  // when their windows are looked at.
  slow.stall = 40s;
  server.On("GET", "/files.xml", slow);
  StartBoth(server.BaseUrl());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(AwaitStartEnabled(false)) << "a launcher is not in its run";
  {
    SCOPED_TRACE("the composed window but its labels");
    ExpectSameWindow({std::begin(kLabels), std::end(kLabels)});
  }
  struct Case {
    const char* what;
    TRect button;
    int packId;
  } cases[] = {
      {"FullCheckBtn disabled", kFullCheckBtn, 53},
      {"SoftCheckBtn disabled", kSoftCheckBtn, 52},
      {"StartBtn disabled", kStartBtn, 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectButtonPainted(c.button, SkinPackImage(c.packId), c.button == kStartBtn ? 45 : 1);
  }
}

}  // namespace
