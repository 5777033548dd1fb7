// TMainForm's control layer in this process, on a virtual display of the
// test's own, with the default skin as the process's own resources.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/host/form.h"
#include "platform/desktop/desktop.h"
#include "tests/support/messagebox_recorder.h"
#include "tests/unit/forms/test_helpers.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "tests/gui/gui_session.h"
#include "tools/skinwright/inputs.h"
#include "tools/skinwright/pack_writer.h"
#include "Units/MainWnd.h"

namespace {

std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return bytes;
}

// The display and the default skin's resources, for every test here.
class WindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    x_ = std::make_unique<XvfbServer>();
    setenv("DISPLAY", x_->Display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(Application::Initialize());

    const std::string skin = DEFAULT_SKIN_DIR;
    std::vector<PackImage> images;
    ASSERT_EQ(ReadSkinFolder(skin + "/pack", images), "");
    std::map<int32_t, std::u16string> strings;
    ASSERT_EQ(ReadStringsFile(skin + "/strings.txt", strings), "");
    std::string font;
    ASSERT_EQ(ReadBinaryFile(skin + "/Colus.ttf", font), "");
    ResourceBundle bundle;
    bundle.Put({RT_RCDATA, false, 1, {}, BuildSkinPack(images)});
    bundle.Put({RT_RCDATA, true, 0, u"Colus", font});
    for (const auto& [id, text] : strings) bundle.Put({RT_STRING, false, id, {}, Utf16Le(text)});
    SetOwnResourcesForTesting(bundle);
  }
  void TearDown() override {
    SetOwnResourcesForTesting(std::nullopt);
    x_.reset();
  }

 private:
  std::unique_ptr<XvfbServer> x_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// Runs xdotool on the test's display, then serves the window's loop a
// little so the events it made arrive.
void Xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("timeout 10 xdotool " + arguments).c_str()), 0) << arguments;
  RunMainLoopFor(std::chrono::milliseconds(150));
}

// Shows the form and waits until it is on the screen; its origin.
std::optional<TRect> ShowOnScreen(TForm& form) {
  form.Show();
  TRect window;
  for (int i = 0; i < 50; ++i) {
    RunMainLoopFor(std::chrono::milliseconds(100));
    if (form.GetWindowRect(window) && i >= 5) return window;
  }
  return std::nullopt;
}

// The standard output of a command on the test's display.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(("timeout 20 " + command).c_str(), "r");
  char buffer[4096];
  for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pipe) pclose(pipe);
  return output;
}

// The whole virtual screen.
TPngImage Screenshot() {
  const std::string file = "/tmp/mainwnd-test-screen-" + std::to_string(getpid()) + ".png";
  TPngImage image;
  if (std::system(("timeout 20 import -window root '" + file + "'").c_str()) == 0) image.LoadFromFile(file);
  std::remove(file.c_str());
  return image;
}

class ControlLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    form.skinPack.LoadFromResource(1);
    form.ApplyLanguage(u"");
  }
  TMainForm form{nullptr};
};

const std::u16string kPath = u"data\\maps\\caf\u00e9 2.map";

TEST_F(ControlLayer, LanguageSwitchReTranslatesTheStatusLineAndBack) {
  struct Case {
    int tag;
    std::u16string shownInA, shownInB;
  } cases[] = {
      {-4, u"Downloading " + kPath, u"\u062a\u062d\u0645\u064a\u0644 " + kPath},
      {3, u"Could not update files", u"\u0644\u0645 \u064a\u062a\u0645 \u062a\u062d\u062f\u064a\u062b \u0627\u0644\u0645\u0644\u0641\u0627\u062a"},
      {-11, u"Resuming " + kPath,
       u"\u0627\u0633\u062a\u0626\u0646\u0627\u0641 \u062a\u062d\u0645\u064a\u0644 " + kPath},
      {8, u"Downloading updates list", u"\u062a\u062d\u0645\u064a\u0644 \u0642\u0627\u0626\u0645\u0629 \u0627\u0644\u062a\u062d\u062f\u064a\u062b\u0627\u062a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    form.lblStatus->Tag = c.tag;
    form.lblStatus->SetCaption(c.shownInA);
    form.secondlangBtnClick(*form.secondlangBtn);
    EXPECT_EQ(form.langBase, 100);
    EXPECT_EQ(form.lblStatus->Caption(), c.shownInB);
    EXPECT_EQ(form.lblStatus->Tag, c.tag);
    EXPECT_EQ(form.strings->Count(), 12);
    form.engBtnClick(*form.engBtn);
    EXPECT_EQ(form.langBase, 0);
    EXPECT_EQ(form.lblStatus->Caption(), c.shownInA);
  }
}

TEST_F(ControlLayer, TheCurrentLanguagesButtonChangesNothing) {
  form.lblStatus->Tag = 3;
  form.lblStatus->SetCaption(u"left alone");
  form.engBtnClick(*form.engBtn);
  EXPECT_EQ(form.lblStatus->Caption(), u"left alone");
  EXPECT_EQ(form.langBase, 0);
}

TEST_F(ControlLayer, TagZeroKeepsTheLineAndFontsButSetsTheButtonPictures) {
  form.lblStatus->Tag = 0;
  form.lblStatus->SetCaption(u"untied");
  form.downloadStatus->FontName = u"Other";
  form.StartBtn->SetEnabled(false);
  form.SoftCheckBtn->SetEnabled(true);
  form.langBase = 100;
  form.ApplyLanguage(u"");
  EXPECT_EQ(form.lblStatus->Caption(), u"untied");
  EXPECT_EQ(form.downloadStatus->FontName, u"Other");
  TPngImage image;
  // Shown at once: the disabled picture of a disabled button, the up
  // picture of an enabled one.
  form.skinPack.GetImage(156, image);
  ASSERT_TRUE(form.StartBtn->Picture().Png());
  EXPECT_EQ(*form.StartBtn->Picture().Png(), image);
  form.skinPack.GetImage(150, image);
  ASSERT_TRUE(form.SoftCheckBtn->Picture().Png());
  EXPECT_EQ(*form.SoftCheckBtn->Picture().Png(), image);
  ASSERT_TRUE(form.StartBtn->OverPict().Png());
  form.skinPack.GetImage(158, image);
  EXPECT_EQ(*form.StartBtn->OverPict().Png(), image);
}

TEST_F(ControlLayer, RegionHoldsPanel1AndVisibleControlsLessTransparentButtonPixels) {
  form.StartBtn->SetEnabled(false);  // shows image 56, whose corners are transparent
  const TRegion region = form.ControlRegion();
  struct Case {
    const char* what;
    int x, y;
    bool inside;
  } cases[] = {
      {"hidden Panel1", 1045, 9, true},
      {"a label", 100, 420, true},
      {"a progress bar", 100, 390, true},
      {"StartBtn's body", 465, 396, true},
      {"StartBtn's transparent corner", 455, 378, false},
      {"hidden secondlangBtn with a Tag", 1020, 27, false},
      {"plain skin", 700, 250, false},
  };
  for (const Case& c : cases) EXPECT_EQ(region.Contains(c.x, c.y), c.inside) << c.what;
}

TEST_F(ControlLayer, OverlappingButtonsTheLaterOneDecides) {
  // CloseBtn comes before MinBtn in child order. CloseBtn: opaque left
  // half, transparent right half; MinBtn over its right half: transparent
  // left half, opaque right half.
  TPngImage close(28, 22, ptmPartial), min(28, 22, ptmPartial);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 28; ++x) {
      close.SetPixel(x, y, {9, 9, 9, static_cast<uint8_t>(x < 14 ? 255 : 0)});
      min.SetPixel(x, y, {9, 9, 9, static_cast<uint8_t>(x < 14 ? 0 : 255)});
    }
  form.CloseBtn->SetBounds(500, 200, 28, 22);
  form.MinBtn->SetBounds(507, 200, 28, 22);
  form.CloseBtn->Picture().Assign(close);
  form.MinBtn->Picture().Assign(min);
  const TRegion region = form.ControlRegion();
  EXPECT_TRUE(region.Contains(505, 210)) << "CloseBtn opaque, outside MinBtn";
  EXPECT_FALSE(region.Contains(510, 210)) << "CloseBtn opaque, MinBtn transparent";
  EXPECT_FALSE(region.Contains(516, 210)) << "both transparent";
  EXPECT_TRUE(region.Contains(524, 210)) << "CloseBtn transparent, MinBtn opaque";

  // A picture with bit transparency keeps its whole rectangle.
  TPngImage bit(28, 22, ptmBit);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 28; ++x) bit.SetPixel(x, y, {9, 9, 9, 0});
  form.MinBtn->Picture().Assign(bit);
  EXPECT_TRUE(form.ControlRegion().Contains(510, 210));
}

TEST_F(ControlLayer, HitMaskIsWhiteOnVisibleTaggedControlsThatAreNoButtons) {
  form.DrawHitMask();
  ASSERT_EQ(form.hitMask->Width(), 1050);
  ASSERT_EQ(form.hitMask->Height(), 545);
  struct Case {
    const char* what;
    int x, y;
    bool drags;
  } cases[] = {
      {"lblStatus", 100, 420, true},     {"file_progress", 100, 390, true}, {"speedStatus", 400, 370, true},
      {"StartBtn", 536, 396, false},     {"hidden secondlangBtn", 1020, 27, false},
      {"plain skin", 700, 250, false},
  };
  for (const Case& c : cases) EXPECT_EQ(form.hitMask->Pixel(c.x, c.y).r != 0, c.drags) << c.what;
}

TEST_F(ControlLayer, BrowserShowsItselfOnceADocumentCompletes) {
  form.CreateBrowser();
  ASSERT_FALSE(form.browser->Visible());
  bool cancel = false;
  form.BrowserBeforeNavigate(*form.browser, "https://example.com/", cancel);
  EXPECT_FALSE(cancel) << "before a completed document the browser follows links itself";
  form.BrowserNewWindow(*form.browser, cancel);
  EXPECT_FALSE(cancel);

  form.browser->Navigate("data:text/html,<p>news</p>");
  for (int i = 0; i < 200 && !form.browserReady; ++i) RunMainLoopFor(std::chrono::milliseconds(100));
  ASSERT_TRUE(form.browserReady);
  EXPECT_TRUE(form.browser->Visible());
  EXPECT_EQ(form.Controls().front(), form.Panel1) << "Panel1 goes to the back";

  std::vector<std::string> opened;
  SetShellOpenHandler([&](const std::string& uri) { opened.push_back(uri); });
  struct Case {
    const char* url;
    bool opens;
  } links[] = {{"http://example.com/a", true},
               {"HTTPS://example.com/b", true},
               {"ftp://example.com/c", false},
               {"javascript:alert(1)", false}};
  for (const Case& c : links) {
    opened.clear();
    cancel = false;
    form.BrowserBeforeNavigate(*form.browser, c.url, cancel);
    EXPECT_TRUE(cancel) << c.url;
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
  SetShellOpenHandler(nullptr);
  MessageBoxRecorder boxes;
  cancel = false;
  form.BrowserNewWindow(*form.browser, cancel);
  EXPECT_TRUE(cancel);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"NewWindow2");
  EXPECT_EQ(boxes.Boxes()[0].text, u"data:text/html,<p>news</p>");
}

// A click is the left button's press and release on the button, whatever
// other buttons go down and up in between.
TEST_F(ControlLayer, ClickIsTheLeftPressAndReleaseWhateverOtherButtonsDo) {
  const std::optional<TRect> window = ShowOnScreen(form);
  ASSERT_TRUE(window);
  int clicks = 0;
  form.SoftCheckBtn->OnClick = [&](TControl&) { ++clicks; };
  const TRect button = form.SoftCheckBtn->BoundsRect();
  Xdotool("mousemove " + std::to_string(window->left + button.left + button.Width() / 2) + " " +
          std::to_string(window->top + button.top + button.Height() / 2));
  struct Case {
    const char* steps;
    int clicks;
  } cases[] = {
      {"mousedown 1,mouseup 1", 1},
      {"mousedown 1,mousedown 3,mouseup 3,mouseup 1", 1},
      {"mousedown 1,mousedown 3,mouseup 1,mouseup 3", 1},
      {"mousedown 3,mouseup 3", 0},
      {"mousedown 3,mousedown 1,mouseup 1,mouseup 3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    clicks = 0;
    std::string steps = c.steps;
    for (std::size_t start = 0, comma; start < steps.size(); start = comma + 1) {
      comma = steps.find(',', start);
      if (comma == std::string::npos) comma = steps.size();
      Xdotool(steps.substr(start, comma - start));
    }
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_FALSE(form.SoftCheckBtn->Pressed());
  }
}

// StartBtn's pictures are 45-frame strips: a switch shows the new
// language's frame, never the strip, so the button keeps its size and the
// cut of the next picture fits.
TEST_F(ControlLayer, LanguageSwitchKeepsStartBtnsSizeAndShowsNoDimensionBox) {
  struct Case {
    const char* what;
    bool enabled;
    bool tickAfterEnable;  // without, SetEnabled's still strip is still shown
  } cases[] = {
      {"enabled, animating", true, true},
      {"enabled just now, before its next tick", true, false},
      {"disabled", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form.StartBtn->OnTimer();  // the running window's timer has cut the frames long before
    form.StartBtn->SetEnabled(c.enabled);
    if (c.tickAfterEnable)
      for (int i = 0; i < 3; ++i) form.StartBtn->OnTimer();
    MessageBoxRecorder boxes;
    for (TImgBtn* language : {form.secondlangBtn, form.engBtn}) {
      if (language == form.engBtn)
        form.engBtnClick(*language);
      else
        form.secondlangBtnClick(*language);
      EXPECT_EQ(boxes.Boxes().size(), 0u) << (boxes.Boxes().empty() ? "" : Utf16ToUtf8(boxes.Boxes()[0].caption));
      EXPECT_EQ(form.StartBtn->Width(), 162);
      EXPECT_EQ(form.StartBtn->Height(), 37);
      EXPECT_EQ(form.StartBtn->UpFrames().size(), 45u);
      form.StartBtn->OnTimer();
      EXPECT_EQ(form.StartBtn->Height(), 37) << "after the next tick";
    }
  }
}

// Panel1 reaches past the window's right edge (1044 + 752): the shown view
// is cut at the window's edge, so the window keeps the form's size and stays
// over the background layer, and the view shows its page in what is left.
TEST_F(ControlLayer, BrowserViewIsClippedToTheWindow) {
  form.CreateBrowser();
  const std::optional<TRect> window = ShowOnScreen(form);
  ASSERT_TRUE(window);
  form.browser->Navigate("data:text/html,<body style='background:%23ff0000'></body>");
  for (int i = 0; i < 200 && !form.browserReady; ++i) RunMainLoopFor(std::chrono::milliseconds(100));
  ASSERT_TRUE(form.browserReady);
  RunMainLoopFor(std::chrono::milliseconds(1000));

  const std::string geometry =
      Output("xdotool search --onlyvisible --name '^Mirra$' getwindowgeometry --shell %@");
  EXPECT_NE(geometry.find("WIDTH=1050\nHEIGHT=545\n"), std::string::npos) << geometry;
  const TPngImage screen = Screenshot();
  ASSERT_GT(screen.Width(), 0);
  EXPECT_EQ(screen.Pixel(window->left + 1047, window->top + 18), (TRgba{255, 0, 0, 255})) << "the page in the view";
  EXPECT_NE(screen.Pixel(window->left + 1040, window->top + 18), (TRgba{255, 0, 0, 255})) << "left of Panel1";
}

// An idle window repaints only what changes: nothing while every picture
// stays, and only StartBtn's rectangle while it animates; the 30 ms and 1 s
// ticks of the buttons never repaint the whole form. A frame goes to the
// screen as the tick ends, with no round of GTK's frame clock (which costs
// several times the frame itself), and shows the button's pixels exactly.
TEST_F(ControlLayer, AnIdleWindowRepaintsOnlyWhatChanges) {
  form.BuildRegion();
  form.DrawHitMask();
  const std::optional<TRect> window = ShowOnScreen(form);
  ASSERT_TRUE(window);
  std::vector<TRect> draws;
  form.OnDraw = [&](const TRect& r) { draws.push_back(r); };
  int clockPaints = 0;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(form.NativeHandle()));
  ASSERT_NE(clock, nullptr);
  const gulong handler =
      g_signal_connect(clock, "paint", G_CALLBACK(+[](GdkFrameClock*, int* paints) { ++*paints; }), &clockPaints);
  const TRect start = form.StartBtn->BoundsRect();
  auto inside = [](const TRect& r, const TRect& outer) {
    return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right && r.bottom <= outer.bottom;
  };
  struct Case {
    const char* what;
    bool startEnabled;
  } cases[] = {{"StartBtn disabled: nothing changes", false}, {"StartBtn enabled: it animates", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form.StartBtn->SetEnabled(c.startEnabled);
    RunMainLoopFor(std::chrono::milliseconds(1200));  // the change itself shows
    draws.clear();
    clockPaints = 0;
    RunMainLoopFor(std::chrono::milliseconds(2500));  // two 1 s ticks of every button
    if (!c.startEnabled) {
      EXPECT_EQ(draws.size(), 0u);
    } else {
      EXPECT_GT(draws.size(), 5u) << "the animation goes on";
    }
    EXPECT_EQ(clockPaints, 0);
    for (const TRect& r : draws)
      EXPECT_TRUE(inside(r, start)) << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
    // No tick runs while the screenshot is taken: the screen holds the
    // button's present picture wherever that picture is opaque.
    const TPngImage screen = Screenshot();
    ASSERT_GT(screen.Width(), 0);
    const TBitmap& shown = form.StartBtn->Surface();
    int opaque = 0;
    for (int y = 0; y < shown.Height(); ++y)
      for (int x = 0; x < shown.Width(); ++x) {
        const TRgba p = shown.Pixel(x, y);
        if (p.a != 255) continue;
        ++opaque;
        const TRgba on = screen.Pixel(window->left + start.left + x, window->top + start.top + y);
        ASSERT_EQ(on, p) << x << "," << y;
      }
    EXPECT_GT(opaque, shown.Width() * shown.Height() / 2);
    if (HasFailure()) break;
  }
  g_signal_handler_disconnect(clock, handler);
  form.OnDraw = nullptr;
}

}  // namespace
