// The browser over WebKitGTK. The library is opened when the first document
// is to be loaded (its headers give the types only): a launcher that never
// shows a page neither maps WebKit's libraries nor starts its processes.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <type_traits>

#include "forms/host/webbrowser.h"

namespace {

// The few WebKit functions the browser calls, from the opened library.
struct WebKit {
  decltype(&webkit_web_view_new) web_view_new = nullptr;
  decltype(&webkit_web_view_get_uri) web_view_get_uri = nullptr;
  decltype(&webkit_web_view_load_uri) web_view_load_uri = nullptr;
  decltype(&webkit_navigation_policy_decision_get_navigation_action) get_navigation_action = nullptr;
  decltype(&webkit_navigation_action_get_request) navigation_action_get_request = nullptr;
  decltype(&webkit_uri_request_get_uri) uri_request_get_uri = nullptr;
  decltype(&webkit_policy_decision_ignore) policy_decision_ignore = nullptr;
};

// Null when the library or one of its functions is missing: then the browser
// never loads anything, like a build without WebKit. Main thread only.
const WebKit* OpenWebKit() {
  static std::optional<WebKit> webKit;
  static bool tried = false;
  if (tried) return webKit ? &*webKit : nullptr;
  tried = true;
  void* library = dlopen(WEBKIT_LIBRARY, RTLD_NOW | RTLD_GLOBAL);  // kept open for the process's life
  if (!library) return nullptr;
  WebKit w;
  bool complete = true;
  auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    complete = complete && function;
  };
  bind(w.web_view_new, "webkit_web_view_new");
  bind(w.web_view_get_uri, "webkit_web_view_get_uri");
  bind(w.web_view_load_uri, "webkit_web_view_load_uri");
  bind(w.get_navigation_action, "webkit_navigation_policy_decision_get_navigation_action");
  bind(w.navigation_action_get_request, "webkit_navigation_action_get_request");
  bind(w.uri_request_get_uri, "webkit_uri_request_get_uri");
  bind(w.policy_decision_ignore, "webkit_policy_decision_ignore");
  if (complete) webKit = w;
  return webKit ? &*webKit : nullptr;
}

}  // namespace

struct TWebBrowser::View {
  TWebBrowser& owner;
  GtkWidget* widget = nullptr;  // none until the first document is to be loaded
  std::optional<TRect> bounds;
  bool visible = true;
  TReadyState state = READYSTATE_UNINITIALIZED;

  explicit View(TWebBrowser& o) : owner(o) {}
  // False when WebKit cannot be opened.
  [[nodiscard]] bool Create();

  static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, View* self) {
    if (event == WEBKIT_LOAD_STARTED) self->state = READYSTATE_LOADING;
    if (event != WEBKIT_LOAD_FINISHED) return;
    self->state = READYSTATE_COMPLETE;
    const char* uri = OpenWebKit()->web_view_get_uri(view);
    if (self->owner.OnDocumentComplete) self->owner.OnDocumentComplete(self->owner, uri ? uri : "");
  }

  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               View* self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    const WebKit& w = *OpenWebKit();
    // The type is known from `type`; WebKit's checked casts would need its type functions linked.
    WebKitNavigationAction* action =
        w.get_navigation_action(reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    WebKitURIRequest* request = w.navigation_action_get_request(action);
    const char* uri = w.uri_request_get_uri(request);
    bool cancel = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (self->owner.OnNewWindow) self->owner.OnNewWindow(self->owner, cancel);
    } else if (self->owner.OnBeforeNavigate) {
      self->owner.OnBeforeNavigate(self->owner, uri ? uri : "", cancel);
    }
    if (!cancel) return FALSE;  // WebKit's default course
    w.policy_decision_ignore(decision);
    return TRUE;
  }
};

// The web engine (WebKit's web and network processes, tens of megabytes) is
// started only when a document is to be loaded: until then the browser keeps
// its place and visibility and stands for an empty browser.
TWebBrowser::TWebBrowser(TForm& parent) : parent_(parent), view_(std::make_unique<View>(*this)) {}

TWebBrowser::~TWebBrowser() {
  if (!view_->widget) return;
  gtk_widget_destroy(view_->widget);
  g_object_unref(view_->widget);
}

bool TWebBrowser::View::Create() {
  const WebKit* w = OpenWebKit();
  if (!w) return false;
  widget = w->web_view_new();
  g_object_ref_sink(widget);
  g_signal_connect(widget, "load-changed", G_CALLBACK(View::LoadChanged), this);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(View::DecidePolicy), this);
  gtk_widget_set_visible(widget, visible);
  if (bounds) owner.parent_.PlaceWidget(widget, *bounds);
  return true;
}

void TWebBrowser::SetBounds(const TRect& rect) {
  view_->bounds = rect;
  if (view_->widget) parent_.PlaceWidget(view_->widget, rect);
}
void TWebBrowser::SetVisible(bool visible) {
  view_->visible = visible;
  if (view_->widget) gtk_widget_set_visible(view_->widget, visible);
  parent_.Invalidate();
}
bool TWebBrowser::Visible() const { return view_->visible; }
// The view is a real widget above the composed controls: it is in front already.
void TWebBrowser::BringToFront() {}
TReadyState TWebBrowser::ReadyState() const { return view_->state; }
std::string TWebBrowser::LocationURL() const {
  const char* uri =
      view_->widget ? OpenWebKit()->web_view_get_uri(reinterpret_cast<WebKitWebView*>(view_->widget)) : nullptr;
  return uri ? uri : "";
}
void TWebBrowser::Navigate(const std::string& url) {
  if (!view_->widget && !view_->Create()) return;
  OpenWebKit()->web_view_load_uri(reinterpret_cast<WebKitWebView*>(view_->widget), url.c_str());
}
