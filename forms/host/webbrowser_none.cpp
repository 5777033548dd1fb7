// The browser of a build without WebKitGTK: an area that never loads.
#include "forms/host/webbrowser.h"

// Only SetVisible changes anything here: Visible() hands its flag back. Navigate drops the address
// it is given, so a caller that waits for READYSTATE_COMPLETE or for a document event waits
// forever.
struct TWebBrowser::View {
  bool visible = false;
};

TWebBrowser::TWebBrowser(TForm& parent) : parent_(parent), view_(std::make_unique<View>()) {}
TWebBrowser::~TWebBrowser() = default;
void TWebBrowser::SetBounds(const TRect&) {}
void TWebBrowser::SetVisible(bool visible) { view_->visible = visible; }
bool TWebBrowser::Visible() const { return view_->visible; }
void TWebBrowser::BringToFront() {}
TReadyState TWebBrowser::ReadyState() const { return READYSTATE_UNINITIALIZED; }
std::string TWebBrowser::LocationURL() const { return {}; }
void TWebBrowser::Navigate(const std::string&) {}
