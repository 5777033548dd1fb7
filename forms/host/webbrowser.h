// TWebBrowser: an embedded web view placed over an area of a form. Its three
// events follow the platform's browser control: a document completed, a
// navigation about to start (which the handler may cancel) and a request for
// a new window (likewise). Built over WebKitGTK, over the system's
// WebBrowser control (IWebBrowser2) on Windows, or without a browser at all
// when the build leaves them out: then nothing ever loads or completes.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "forms/host/form.h"

enum TReadyState { READYSTATE_UNINITIALIZED = 0, READYSTATE_LOADING = 1, READYSTATE_COMPLETE = 4 };

class TWebBrowser {
 public:
  explicit TWebBrowser(TForm& parent);
  ~TWebBrowser();
  TWebBrowser(const TWebBrowser&) = delete;
  TWebBrowser& operator=(const TWebBrowser&) = delete;

  // Places the view over the parent's client area.
  void SetBounds(const TRect& rect);
  void SetVisible(bool visible);
  bool Visible() const;
  void BringToFront();

  TReadyState ReadyState() const;
  std::string LocationURL() const;
  void Navigate(const std::string& url);

  std::function<void(TWebBrowser& sender, const std::string& url)> OnDocumentComplete;
  std::function<void(TWebBrowser& sender, const std::string& url, bool& cancel)> OnBeforeNavigate;
  std::function<void(TWebBrowser& sender, bool& cancel)> OnNewWindow;

  struct View;

 private:
  TForm& parent_;
  std::unique_ptr<View> view_;
};
