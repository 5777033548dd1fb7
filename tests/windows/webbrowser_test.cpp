// The embedded browser over the system's WebBrowser control, in the control
// layer as the launcher makes it. Wine's control is made and placed and
// raises its navigation events, but never completes a document (no browser
// engine is packaged): what shows the browser is checked up to that point.
#include "platform/win32.h"  // first

#include <gtest/gtest.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "tests/windows/windows_display.h"
#include "Units/MainWnd.h"

namespace {

class ControlLayerBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowsCanBeMade()) GTEST_SKIP() << "this Wine session has no display";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(Application::Initialize());
    form = std::make_unique<TMainForm>(nullptr);
    form->CreateBrowser();
  }
  void TearDown() override {
    form.reset();
    SetShellOpenHandler(nullptr);
  }

  HWND Layer() const { return static_cast<HWND>(form->NativeHandle()); }
  // The control's own window, a child of the control layer.
  HWND BrowserWindow() const { return FindWindowExW(Layer(), nullptr, L"Shell Embedding", nullptr); }
  bool Shown(HWND window) const { return GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE; }

  // Asks the control for a page and serves its messages until the
  // navigation's events have come.
  void NavigateTo(const std::string& url) {
    form->browser->Navigate(url);
    ServeMessagesFor(500);
  }

  std::unique_ptr<TMainForm> form;
};

TEST_F(ControlLayerBrowser, IsMadeHiddenOverPanel1) {
  const HWND window = BrowserWindow();
  ASSERT_NE(window, nullptr) << "no WebBrowser control in the control layer";
  RECT placed;
  ASSERT_TRUE(GetWindowRect(window, &placed));
  MapWindowPoints(nullptr, Layer(), reinterpret_cast<POINT*>(&placed), 2);
  const TRect panel = form->Panel1->BoundsRect();
  EXPECT_EQ((TRect{placed.left, placed.top, placed.right, placed.bottom}), panel);
  EXPECT_EQ(panel, (TRect{1044, 8, 1044 + 752, 8 + 21}));
  EXPECT_FALSE(Shown(window));
  EXPECT_FALSE(form->browser->Visible());
  EXPECT_FALSE(form->browserReady);

  form->browser.reset();
  EXPECT_EQ(BrowserWindow(), nullptr) << "the control outlived its browser";
}

// Showing and raising are what a completed document does to the browser.
TEST_F(ControlLayerBrowser, ShowsAndRaisesItsWindow) {
  const HWND window = BrowserWindow();
  ASSERT_NE(window, nullptr);
  const HWND sibling = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, Layer(), nullptr,
                                       nullptr, nullptr);
  SetWindowPos(sibling, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_NE(GetWindow(Layer(), GW_CHILD), window);
  form->browser->SetVisible(true);
  form->browser->BringToFront();
  EXPECT_TRUE(Shown(window));
  EXPECT_TRUE(form->browser->Visible());
  EXPECT_EQ(GetWindow(Layer(), GW_CHILD), window) << "the browser is not in front of its siblings";
  form->browser->SetVisible(false);
  EXPECT_FALSE(Shown(window));
  DestroyWindow(sibling);
}

// Before a document has completed, the browser follows an address itself:
// the control announces the navigation and nothing is cancelled.
TEST_F(ControlLayerBrowser, FollowsAddressesItselfUntilADocumentCompletes) {
  struct Seen {
    std::string url;
    bool cancel;
  };
  std::vector<Seen> seen;
  form->browser->OnBeforeNavigate = [&](TWebBrowser& sender, const std::string& url, bool& cancel) {
    form->BrowserBeforeNavigate(sender, url, cancel);
    seen.push_back({url, cancel});
  };
  std::vector<std::string> opened;
  SetShellOpenHandler([&](const std::string& uri) { opened.push_back(uri); });

  NavigateTo("http://127.0.0.1:9/news");
  ASSERT_EQ(seen.size(), 1u) << "the control raised no before-navigate event";
  EXPECT_EQ(seen[0].url, "http://127.0.0.1:9/news");
  EXPECT_FALSE(seen[0].cancel);
  EXPECT_EQ(form->browser->LocationURL(), "http://127.0.0.1:9/news");
  EXPECT_TRUE(opened.empty());

  // Wine's control never completes the page: its ready state says so, and a
  // document-complete event for it neither shows the browser nor makes it ready.
  EXPECT_NE(form->browser->ReadyState(), READYSTATE_COMPLETE);
  form->BrowserDocumentComplete(*form->browser, "http://127.0.0.1:9/news");
  EXPECT_FALSE(form->browserReady);
  EXPECT_FALSE(form->browser->Visible());
  EXPECT_FALSE(Shown(BrowserWindow()));
}

// Once ready, every address the user follows is cancelled in the control,
// which stays on its page, and a web address goes to the default browser.
TEST_F(ControlLayerBrowser, SendsFollowedAddressesAwayOnceReady) {
  NavigateTo("http://127.0.0.1:9/news");
  form->browserReady = true;  // what a completed document sets; Wine's control completes none
  std::vector<std::string> opened;
  SetShellOpenHandler([&](const std::string& uri) { opened.push_back(uri); });
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {{"http://127.0.0.1:9/forum", true}, {"HTTPS://127.0.0.1:9/shop", true}, {"ftp://127.0.0.1:9/f", false}};
  for (const Case& c : cases) {
    opened.clear();
    NavigateTo(c.url);
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    EXPECT_EQ(form->browser->LocationURL(), "http://127.0.0.1:9/news") << c.url << " was not cancelled";
  }
}

}  // namespace
