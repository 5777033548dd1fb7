// The browser over the system's WebBrowser control (IWebBrowser2), an OLE
// object made in-place active in the parent form's window: its window
// ("Shell Embedding") is a child of the form, placed over the browser's
// area and cut at the form's edge. Should the control not be there (no COM,
// no browser installed), the browser is an area that never loads, as in a
// build without one.
#include "forms/host/webbrowser_site_win32.h"  // first

#include "forms/host/webbrowser.h"
#include "platform/strings.h"

struct TWebBrowser::View {
  TBrowserSite* site = nullptr;
  IOleObject* object = nullptr;
  IWebBrowser2* browser = nullptr;
  IConnectionPoint* events = nullptr;
  DWORD eventsCookie = 0;
  HWND window = nullptr;  // the control's own window once it is in place
  RECT bounds{0, 0, 0, 0};
  bool visible = true;

  // False when the control cannot be made or placed; what was made is kept
  // for the destructor to release.
  [[nodiscard]] bool Create(TWebBrowser& owner, HWND parent);
  void ShowWindow() const {
    if (window) ::ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
  }
};

bool TWebBrowser::View::Create(TWebBrowser& owner, HWND parent) {
  site = new TBrowserSite(owner, parent);
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&object))))
    return false;
  if (FAILED(object->SetClientSite(site)) ||
      FAILED(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))))
    return false;
  IConnectionPointContainer* points = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)))) {
    if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &events)) &&
        FAILED(events->Advise(static_cast<IDispatch*>(site), &eventsCookie))) {
      events->Release();
      events = nullptr;
    }
    points->Release();
  }
  if (FAILED(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, parent, &bounds))) return false;
  IOleWindow* inPlace = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&inPlace)))) {
    inPlace->GetWindow(&window);
    inPlace->Release();
  }
  ShowWindow();
  return true;
}

TWebBrowser::TWebBrowser(TForm& parent) : parent_(parent), view_(std::make_unique<View>()) {
  // Without the control the browser is an area that never loads (see the
  // top): nothing to report.
  static_cast<void>(view_->Create(*this, static_cast<HWND>(parent_.NativeHandle())));
}

TWebBrowser::~TWebBrowser() {
  View& v = *view_;
  v.site->Detach();
  if (v.events) {
    v.events->Unadvise(v.eventsCookie);
    v.events->Release();
  }
  if (v.browser) v.browser->Release();
  if (v.object) {
    v.object->Close(OLECLOSE_NOSAVE);
    v.object->SetClientSite(nullptr);
    v.object->Release();
  }
  v.site->Release();
}

void TWebBrowser::SetBounds(const TRect& rect) {
  View& v = *view_;
  v.bounds = RECT{rect.left, rect.top, rect.right, rect.bottom};
  v.site->SetBounds(v.bounds);
  IOleInPlaceObject* inPlace = nullptr;
  if (v.object && SUCCEEDED(v.object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    inPlace->SetObjectRects(&v.bounds, &v.bounds);
    inPlace->Release();
  }
}

void TWebBrowser::SetVisible(bool visible) {
  view_->visible = visible;
  view_->ShowWindow();
  parent_.Invalidate();
}

bool TWebBrowser::Visible() const { return view_->visible; }

void TWebBrowser::BringToFront() {
  if (view_->window) SetWindowPos(view_->window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TReadyState TWebBrowser::ReadyState() const {
  READYSTATE state = SYSTEM_READYSTATE_UNINITIALIZED;
  if (!view_->browser || FAILED(view_->browser->get_ReadyState(&state))) return READYSTATE_UNINITIALIZED;
  return static_cast<TReadyState>(state);
}

std::string TWebBrowser::LocationURL() const {
  BSTR location = nullptr;
  if (!view_->browser || FAILED(view_->browser->get_LocationURL(&location)) || !location) return {};
  const std::u16string text(reinterpret_cast<const char16_t*>(location), SysStringLen(location));
  SysFreeString(location);
  return Utf16ToUtf8(text);
}

void TWebBrowser::Navigate(const std::string& url) {
  if (!view_->browser) return;
  const std::u16string wide = Utf8ToUtf16(url);
  BSTR address = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  VARIANT none;
  VariantInit(&none);
  view_->browser->Navigate(address, &none, &none, &none, &none);
  SysFreeString(address);
}
