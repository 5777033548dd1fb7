// The Win32 form host: each form is one popup window. The controls are
// composed into a 32-bit DIB section, the form's picture, and copied to the
// window on WM_PAINT; a layered form shows a premultiplied picture through
// UpdateLayeredWindow instead. The hit test, moves and closing go to the
// form's virtual handlers; button, move and leave messages to its input.
#include "platform/win32.h"

#include "forms/host/form.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "forms/host/dib_win32.h"
#include "forms/host/form_compose.h"

namespace {

const wchar_t kFormClass[] = L"LauncherForm";

TForm* mainForm = nullptr;
bool mainFormClosed = false;

// The mouse keys of a message's wParam that are buttons.
constexpr WPARAM kButtonKeys = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON;
WPARAM ButtonKey(TMouseButton button) {
  return button == mbLeft ? MK_LBUTTON : button == mbRight ? MK_RBUTTON : MK_MBUTTON;
}

}  // namespace

struct TFormWindow final : TPointerWindow {
  TForm& form;
  HWND window = nullptr;
  TDib composed;  // the controls composed, form-sized
  TDib layeredPicture;  // a layered form's premultiplied picture
  std::optional<TRegion> region;     // the window region, when one is set
  std::vector<uint8_t> outsideRegion;  // per pixel, when the key carries the region
  bool layered = false;  // shows an UpdateLayeredWindow picture
  bool shown = false;    // shown once: centred on the screen then
  bool movingItself = false;  // inside SetPosition: its WM_MOVE is not WMMove's
  bool trackingLeave = false;

  explicit TFormWindow(TForm& f) : form(f) {}
  ~TFormWindow() override {
    if (!window) return;
    // The form is being destroyed: messages from here on are the system's.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }

  void Create(HWND owner) {
    // The owner keeps the taskbar button; an owned form stays above it and
    // is minimised with it.
    const DWORD exStyle = owner ? 0 : WS_EX_APPWINDOW;
    window = CreateWindowExW(exStyle, kFormClass, L"", WS_POPUP | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, 0, 0, 0, owner,
                             nullptr, GetModuleHandleW(nullptr), this);
  }

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TFormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(hwnd, message, wParam, lParam);
  }

  LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Client coordinates and screen coordinates alike are signed 16-bit.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    switch (message) {
      case WM_NCHITTEST: {
        const THitTest answer = form.WMNCHitTest(x, y);
        if (answer == HTCLIENT) break;  // the default handling: the controls get the mouse
        return answer;
      }
      case WM_MOVE:
        if (!movingItself) form.WMMove();
        return 0;
      case WM_CLOSE:
        form.WMClose();
        return 0;
      case WM_ERASEBKGND:
        return 1;  // the paint covers every pixel
      case WM_PAINT:
        if (layered) break;
        Paint();
        return 0;
      case WM_LBUTTONDOWN:
        return Press(mbLeft, wParam, x, y);
      case WM_RBUTTONDOWN:
        return Press(mbRight, wParam, x, y);
      case WM_MBUTTONDOWN:
        return Press(mbMiddle, wParam, x, y);
      case WM_LBUTTONUP:
        return Release(mbLeft, wParam, x, y);
      case WM_RBUTTONUP:
        return Release(mbRight, wParam, x, y);
      case WM_MBUTTONUP:
        return Release(mbMiddle, wParam, x, y);
      case WM_MOUSEMOVE:
        return Motion(x, y);
      case WM_MOUSELEAVE:
        trackingLeave = false;
        return Leave();
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  TButtonEvent ButtonEvent(TMouseButton button, WPARAM keys, int x, int y) const {
    TButtonEvent event;
    event.button = button;
    event.id = static_cast<unsigned>(button);
    event.shift = static_cast<TShiftState>(keys);
    event.x = x, event.y = y;
    POINT screen{x, y};
    ClientToScreen(window, &screen);
    event.screenX = screen.x, event.screenY = screen.y;
    event.time = static_cast<uint32_t>(GetMessageTime());
    return event;
  }

  LRESULT Press(TMouseButton button, WPARAM keys, int x, int y) {
    // The keys hold the buttons down with this one.
    form.input_.Press(ButtonEvent(button, keys, x, y), (keys & kButtonKeys & ~ButtonKey(button)) != 0);
    return 0;
  }

  LRESULT Release(TMouseButton button, WPARAM keys, int x, int y) {
    form.input_.Release(ButtonEvent(button, keys, x, y));
    return 0;
  }

  LRESULT Motion(int x, int y) {
    if (!trackingLeave) {
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
      trackingLeave = TrackMouseEvent(&track);
    }
    form.input_.Move(x, y);
    return 0;
  }

  LRESULT Leave() {
    form.input_.Leave();
    return 0;
  }

  // Windows asked the form already (WM_NCHITTEST): button messages come only
  // for the client area, or to the window that holds the pointer.
  THitTest HitTest(int, int) override { return HTCLIENT; }
  // The system drags the window itself where WM_NCHITTEST answers HTCAPTION.
  void DragWindow(const TButtonEvent&) override {}
  void CapturePointer() override { SetCapture(window); }
  void ReleasePointer() override { ReleaseCapture(); }

  void Paint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    const TRect damage{std::clamp<int>(paint.rcPaint.left, 0, form.width_),
                       std::clamp<int>(paint.rcPaint.top, 0, form.height_),
                       std::clamp<int>(paint.rcPaint.right, 0, form.width_),
                       std::clamp<int>(paint.rcPaint.bottom, 0, form.height_)};
    if (damage.Width() > 0 && damage.Height() > 0 && Compose(damage)) {
      BitBlt(dc, damage.left, damage.top, damage.Width(), damage.Height(), composed.dc, damage.left, damage.top,
             SRCCOPY);
      if (form.OnDraw) form.OnDraw(damage);
    }
    EndPaint(window, &paint);
  }

  // Composes the damaged part of the form's picture: the form's colour, then
  // every visible control's surface over it in child order.
  [[nodiscard]] bool Compose(TRect damage) {
    if (composed.width != form.width_ || composed.height != form.height_) {
      if (!composed.Create(form.width_, form.height_)) return false;
      damage = TRect{0, 0, form.width_, form.height_};
    }
    GdiFlush();  // GDI is done with the section before we write to it
    ComposeControls(composed.bits, composed.width, composed.height, form.color_, form.controls_, form.dirty_, damage);
    if (outsideRegion.size() == static_cast<std::size_t>(form.width_) * form.height_) {
      const uint32_t key = OpaqueWord(form.keyColor_);
      for (int y = damage.top; y < damage.bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * form.width_;
        for (int x = damage.left; x < damage.right; ++x)
          if (outsideRegion[row + x]) composed.bits[row + x] = key;
      }
    }
    return true;
  }

  // The window region. With the colour key on, the key carries it: every
  // pixel outside the region is painted in the key colour, which neither
  // shows nor takes the mouse, exactly as a pixel cut by the region. Wine
  // needs this: its X11 driver shapes a colour-keyed window by the key alone
  // and drops the window region. Without the key, SetWindowRgn cuts.
  void ApplyRegion() {
    outsideRegion.clear();
    if (!region) return;
    if (form.colorKey_) {
      ::SetWindowRgn(window, nullptr, TRUE);
      outsideRegion.assign(static_cast<std::size_t>(form.width_) * form.height_, 1);
      for (const TRect& r : region->Rectangles())
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, form.height_); ++y)
          for (int x = std::max(r.left, 0); x < std::min(r.right, form.width_); ++x)
            outsideRegion[static_cast<std::size_t>(y) * form.width_ + x] = 0;
      return;
    }
    // The window owns the region it is given: it gets a copy.
    HRGN owned = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(owned, region->Handle(), nullptr, RGN_COPY);
    if (!::SetWindowRgn(window, owned, TRUE)) DeleteObject(owned);
  }

  // Hands the layered picture to the system, which shows it from then on:
  // the layer needs no WM_PAINT. Wine keeps no picture given to a hidden
  // window, so Show hands it over again.
  void PushLayered() {
    if (!layered || !layeredPicture.dc) return;
    HDC windowDc = GetDC(window);
    SIZE size{layeredPicture.width, layeredPicture.height};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window, windowDc, nullptr, &size, layeredPicture.dc, &source, 0, &blend, ULW_ALPHA);
    ReleaseDC(window, windowDc);
  }

  void InvalidateArea(const TRect& r) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    const RECT rect{r.left, r.top, r.right, r.bottom};
    InvalidateRect(window, &rect, FALSE);
  }
};

TForm::TForm(TForm* owner)
    : owner_(owner), window_(std::make_unique<TFormWindow>(*this)), input_(controls_, *window_) {
  if (!mainForm) mainForm = this;
  window_->Create(owner ? owner->window_->window : nullptr);
}

TForm::~TForm() {
  if (mainForm == this) mainForm = nullptr;
}

void TForm::SetCaption(const std::u16string& caption) {
  const std::wstring text(caption.begin(), caption.end());
  SetWindowTextW(window_->window, text.c_str());
}

void TForm::SetClientSize(int width, int height) {
  width_ = width;
  height_ = height;
  // A popup window without a border: its window is its client area.
  SetWindowPos(window_->window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  window_->ApplyRegion();
  Invalidate();
}

void TForm::SetTransparentColor(bool on, TColor value) {
  colorKey_ = on;
  keyColor_ = value;
  HWND window = window_->window;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  if (on) {
    SetWindowLongPtrW(window, GWL_EXSTYLE, style | WS_EX_LAYERED);
    // A platform colour value is a COLORREF: red in the low byte.
    SetLayeredWindowAttributes(window, value, 0, LWA_COLORKEY);
  } else if (!window_->layered) {
    SetWindowLongPtrW(window, GWL_EXSTYLE, style & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
  }
  window_->ApplyRegion();
  Invalidate();
}

bool TForm::GetWindowRect(TRect& rect) const {
  RECT r;
  if (!::GetWindowRect(window_->window, &r)) return false;
  rect = {r.left, r.top, r.left + width_, r.top + height_};
  return true;
}

void TForm::SetPosition(int left, int top) {
  TRect now;
  if (GetWindowRect(now) && now.left == left && now.top == top) return;
  window_->movingItself = true;
  SetWindowPos(window_->window, HWND_TOP, left, top, 0, 0, SWP_NOSIZE);
  window_->movingItself = false;
}

void TForm::Show() {
  if (!window_->shown) {
    window_->shown = true;
    // Centred on the screen when first shown, by the form's own size.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width_) / 2, top = (GetSystemMetrics(SM_CYSCREEN) - height_) / 2;
    SetWindowPos(window_->window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(window_->window, SW_SHOW);
  window_->PushLayered();
  UpdateWindow(window_->window);
}

void TForm::Hide() { ShowWindow(window_->window, SW_HIDE); }
bool TForm::Visible() const { return IsWindowVisible(window_->window); }
bool TForm::Enabled() const { return IsWindowEnabled(window_->window); }

void TForm::Minimize() {
  // An owned form goes with its owner: minimising the owner hides it. Minimised
  // on its own it would leave a small caption bar on the desktop.
  const TForm* top = this;
  while (top->owner_) top = top->owner_;
  if (!IsIconic(top->window_->window)) ShowWindow(top->window_->window, SW_MINIMIZE);
}

void TForm::Close() {
  Hide();
  if (this == mainForm) {
    mainFormClosed = true;
    PostQuitMessage(0);
  }
}

void TForm::Invalidate() { InvalidateRect(window_->window, nullptr, FALSE); }
void TForm::InvalidateArea(const TRect& rect) { window_->InvalidateArea(rect); }

void TForm::UpdateLayered(const TBitmap& premultiplied) {
  TDib& picture = window_->layeredPicture;
  if (!picture.Create(premultiplied.Width(), premultiplied.Height())) return;
  // Both are top-down rows of premultiplied 0xAARRGGBB words.
  std::copy(premultiplied.Bits(),
            premultiplied.Bits() + static_cast<std::size_t>(premultiplied.Width()) * premultiplied.Height(),
            picture.bits);
  HWND window = window_->window;
  SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  window_->layered = true;
  window_->PushLayered();
}

void TForm::SetWindowRgn(TRegion region) {
  window_->region = std::move(region);
  window_->ApplyRegion();
  Invalidate();
}

void* TForm::NativeHandle() const { return window_->window; }

void TForm::PlaceWidget(void* widget, const TRect& rect) {
  HWND child = static_cast<HWND>(widget);
  SetParent(child, window_->window);
  MoveWindow(child, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
}

THitTest TForm::WMNCHitTest(int, int) { return HTCLIENT; }

namespace Application {

bool Initialize() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = TFormWindow::Procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The launcher's icon, when it carries one, on the taskbar button.
  type.hIcon = LoadIconW(type.hInstance, L"MAINICON");
  type.lpszClassName = kFormClass;
  return RegisterClassExW(&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void Run() {
  MSG message;
  while (!mainFormClosed && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

TForm* MainForm() { return mainForm; }

void Flush() { GdiFlush(); }

}  // namespace Application
