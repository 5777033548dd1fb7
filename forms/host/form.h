// TForm: a borderless top-level window that hosts our controls, on GTK 3 /
// X11 (form_gtk.cpp: one GtkWindow holding one drawing area) or on Win32
// (form_win32.cpp: one popup window). The controls paint into their own
// surfaces and the form composes them in child order (form_compose.h),
// routes the mouse to them by hit test (form_input.h), and repaints what
// OnInvalidate reports; the host only turns its window system's events into
// calls and puts the picture on the screen. No GTK header leaks from here;
// windows.h comes as every platform header brings it. Main thread only.
#pragma once

#include "platform/win32.h"  // first: takes back windows.h names that are ours

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forms/controls.h"
#include "forms/host/form_input.h"
#include "forms/host/region.h"

struct TFormWindow;  // the platform's side, private to the host

class TForm {
 public:
  // A form with an owner stays above it, and leaves the taskbar button to it.
  explicit TForm(TForm* owner);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  TForm* Owner() const { return owner_; }

  void SetCaption(const std::u16string& caption);
  void SetClientSize(int width, int height);
  int ClientWidth() const { return width_; }
  int ClientHeight() const { return height_; }
  // The form's colour fills what no control covers.
  void SetColor(TColor color);
  TColor Color() const { return color_; }
  // With the key on, pixels of exactly the key colour neither show nor take
  // the mouse.
  void SetTransparentColor(bool on, TColor value);

  // The children, in child order: later ones paint over earlier ones and
  // win the hit test. The form does not own them.
  void InsertControl(TControl& control);
  void RemoveControl(TControl& control);
  const std::vector<TControl*>& Controls() const { return controls_; }
  void SendToBack(TControl& control);

  // The window on the screen. The position is the client area's top-left
  // corner in screen pixels; false while the window has no position yet.
  [[nodiscard]] bool GetWindowRect(TRect& rect) const;
  // Moves the window; the configure event that merely reports this move is
  // not passed to WMMove.
  void SetPosition(int left, int top);
  void Show();
  void Hide();
  bool Visible() const;
  bool Enabled() const;
  void Minimize();
  // Closes the window; closing the application's main form ends the
  // application's message loop.
  void Close();
  void Invalidate();

  // Makes the form a layered window: the bitmap's premultiplied pixels are
  // its whole content, each with its own alpha, and only pixels with alpha
  // above 0 take the mouse. On a screen without a compositor, pixels with
  // alpha 0 are cut from the visible shape as well, so they vanish instead of
  // showing black.
  void UpdateLayered(const TBitmap& premultiplied);
  // Cuts the window down to the region (what shows and what takes the mouse).
  void SetWindowRgn(TRegion region);

  // Told of every repaint of the composed controls, with the rectangle
  // repainted (tests watch what an idle window costs).
  std::function<void(const TRect&)> OnDraw;

  // The GtkWindow (the HWND on Windows), for children that are real
  // widgets (the browser).
  void* NativeHandle() const;
  // Places a real widget (a GtkWidget*) over the client area, at its full
  // size but cut at the client area's edges.
  void PlaceWidget(void* widget, const TRect& rect);

  // The window's messages. A press where WMNCHitTest answers HTCAPTION
  // drags the window; HTNOWHERE ignores it; HTCLIENT gives it to the
  // controls. WMMove follows every change of the window's position.
  virtual THitTest WMNCHitTest(int screenX, int screenY);
  virtual void WMMove() {}
  // The window manager asks the window to close (Alt+F4, its close button).
  virtual void WMClose() { Close(); }

 private:
  friend struct TFormWindow;
  void ControlChanged(TControl& control);
  // The rectangle is drawn again (each host its own way).
  void InvalidateArea(const TRect& rect);

  TForm* owner_;
  std::unique_ptr<TFormWindow> window_;
  int width_ = 0, height_ = 0;
  TColor color_ = clBtnFace;
  bool colorKey_ = false;
  TColor keyColor_ = clWhite;
  std::vector<TControl*> controls_;
  std::set<TControl*> dirty_;               // to paint again before they are composed
  std::map<TControl*, TRect> shownBounds_;  // where each control was last invalidated
  TFormInput input_;  // over controls_ and window_
};

// The application: GTK on X11 or the Win32 window class, and its message
// loop. Main thread only.
namespace Application {
// Forces the X11 backend (Wayland cannot place windows) and starts GTK;
// false when there is no display. On Windows: registers the forms' window
// class.
[[nodiscard]] bool Initialize();
// Runs the message loop until the main form (the first form created) closes.
void Run();
// Sends what the windows asked of the X server (a hide, say) at once,
// without running the message loop.
void Flush();
TForm* MainForm();
}  // namespace Application
