/*
 * Answers the questions the WebBrowser control asks of its host and passes the control's events on
 * to the owning TWebBrowser. The control picks up interfaces through QueryInterface, learns its
 * parent window and rectangle from GetWindow and GetWindowContext, and later reports through
 * Invoke. All the interfaces share one reference count, and the object deletes itself when that
 * reaches zero. Once the owner is detached, events are still answered with S_OK but go no further.
 */
#include "forms/host/webbrowser_site_win32.h"  // first

#include <string>

#include "platform/strings.h"

namespace {

// The text of an event's address parameter: a BSTR, usually by reference
// inside a variant.
std::string AddressText(const VARIANTARG& argument) {
  const VARIANT* value = &argument;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  if (value->vt != VT_BSTR || !value->bstrVal) return {};
  // A BSTR carries its own length, so the text is taken by SysStringLen and not up to the first
  // zero character.
  const auto* text = reinterpret_cast<const char16_t*>(value->bstrVal);
  return Utf16ToUtf8(std::u16string(text, SysStringLen(value->bstrVal)));
}

// An event's cancel parameter, a VARIANT_BOOL by reference; null when it is not one.
VARIANT_BOOL* CancelFlag(const VARIANTARG& argument) {
  return argument.vt == (VT_BYREF | VT_BOOL) ? argument.pboolVal : nullptr;
}

}  // namespace

STDMETHODIMP TBrowserSite::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Several bases each bring their own IUnknown. COM compares objects by that pointer, so IUnknown
  // must be answered through the same base every time.
  if (iid == IID_IUnknown || iid == IID_IOleClientSite)
    *object = static_cast<IOleClientSite*>(this);
  else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
    *object = static_cast<IOleInPlaceSite*>(this);
  else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
    *object = static_cast<IOleInPlaceFrame*>(this);
  else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2)
    *object = static_cast<IDispatch*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) TBrowserSite::Release() {
  // The count is copied first because references_ is gone after the delete.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP TBrowserSite::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP TBrowserSite::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = parent_;
  return S_OK;
}

STDMETHODIMP TBrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                            LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (frame) {
    *frame = this;
    // The frame pointer handed out is a reference the control will release, so it is counted here.
    AddRef();
  }
  if (document) *document = nullptr;
  // The parent's own window clips its child at the client area's edge.
  if (position) *position = bounds_;
  if (clip) *clip = bounds_;
  if (info) {
    info->fMDIApp = FALSE;
    info->hwndFrame = parent_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

STDMETHODIMP TBrowserSite::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

// The arguments come last first: rgvarg[0] is an event's last parameter.
STDMETHODIMP TBrowserSite::Invoke(DISPID event, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                  UINT*) {
  if (!owner_ || !parameters) return S_OK;
  TWebBrowser& browser = *owner_;
  const UINT count = parameters->cArgs;
  const VARIANTARG* arguments = parameters->rgvarg;
  switch (event) {
    case DISPID_DOCUMENTCOMPLETE:  // (document, address)
      if (count == 2 && browser.OnDocumentComplete) browser.OnDocumentComplete(browser, AddressText(arguments[0]));
      break;
    case DISPID_BEFORENAVIGATE2:  // (document, address, flags, frame, post data, headers, cancel)
      if (VARIANT_BOOL* cancel = count == 7 ? CancelFlag(arguments[0]) : nullptr; cancel && browser.OnBeforeNavigate) {
        bool cancelled = *cancel != VARIANT_FALSE;
        // With seven arguments in reverse, the address, second in the event's order, is at 7 - 2 =
        // 5 and cancel, the last, at 0. The handler starts from the flag's present value, so
        // leaving it alone keeps an earlier cancel. The result is converted back because
        // VARIANT_TRUE is -1, not 1.
        browser.OnBeforeNavigate(browser, AddressText(arguments[5]), cancelled);
        *cancel = cancelled ? VARIANT_TRUE : VARIANT_FALSE;
      }
      break;
    case DISPID_NEWWINDOW2:  // (new window, cancel)
      if (VARIANT_BOOL* cancel = count == 2 ? CancelFlag(arguments[0]) : nullptr; cancel && browser.OnNewWindow) {
        bool cancelled = *cancel != VARIANT_FALSE;
        browser.OnNewWindow(browser, cancelled);
        *cancel = cancelled ? VARIANT_TRUE : VARIANT_FALSE;
      }
      break;
    default:
      break;
  }
  return S_OK;
}
