#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "forms/host/webbrowser.h"

struct TWebBrowser::View {
  TWebBrowser& owner;
  GtkWidget* widget = nullptr;  // none until the first document is to be loaded
  std::optional<TRect> bounds;
  bool visible = true;
  TReadyState state = READYSTATE_UNINITIALIZED;

  explicit View(TWebBrowser& o) : owner(o) {}
  void Create();

  static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, View* self) {
    if (event == WEBKIT_LOAD_STARTED) self->state = READYSTATE_LOADING;
    if (event != WEBKIT_LOAD_FINISHED) return;
    self->state = READYSTATE_COMPLETE;
    const char* uri = webkit_web_view_get_uri(view);
    if (self->owner.OnDocumentComplete) self->owner.OnDocumentComplete(self->owner, uri ? uri : "");
  }

  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               View* self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    bool cancel = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (self->owner.OnNewWindow) self->owner.OnNewWindow(self->owner, cancel);
    } else if (self->owner.OnBeforeNavigate) {
      self->owner.OnBeforeNavigate(self->owner, uri ? uri : "", cancel);
    }
    if (!cancel) return FALSE;  // WebKit's default course
    webkit_policy_decision_ignore(decision);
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

void TWebBrowser::View::Create() {
  widget = webkit_web_view_new();
  g_object_ref_sink(widget);
  g_signal_connect(widget, "load-changed", G_CALLBACK(View::LoadChanged), this);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(View::DecidePolicy), this);
  gtk_widget_set_visible(widget, visible);
  if (bounds) owner.parent_.PlaceWidget(widget, *bounds);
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
  const char* uri = view_->widget ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_->widget)) : nullptr;
  return uri ? uri : "";
}
void TWebBrowser::Navigate(const std::string& url) {
  if (!view_->widget) view_->Create();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_->widget), url.c_str());
}
