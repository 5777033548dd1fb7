// The control layer's commands: start the game, check again, close,
// minimise, the link buttons and the embedded browser's events.
#include <cerrno>

#include "platform/desktop/desktop.h"
#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/MainWnd.h"
#include "Units/MainWnd_settings.h"
#include "Units/MainWnd_support_log.h"

namespace {

// The four further link buttons are hidden and disabled; their addresses are empty.
const char* const kForumAddress = "";
const char* const kFacebookAddress = "";
const char* const kControlPanelAddress = "";
const char* const kLeaderboardAddress = "";

bool IsWebAddress(const std::string& url) {
  const std::string lower = LowerCaseAscii(std::string_view(url));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// A game that cannot be started (missing, not executable, not a program of
// this system) says so before the window closes, as the launcher's other
// file boxes do: the error number as the caption, the path as the text,
// with the system's reason on the line below it.
void ShowStartFailure(const std::u16string& game, int error) {
  MessageBox(DisplayPath(game) + u"\n" + Utf8ToUtf16(ErrorText(error)), IntToStr(error), MB_ICONERROR);
}

}  // namespace

void TMainForm::StartBtnClick(TControl&) {
  const std::u16string game = LauncherFolder() + AppSettings.gamePath;
  // The launcher's own executable is never started again.
  if (game != ExecutablePath()) {
    SetEnvironmentVariable(u"__wispUpdater__", u" ");
    // Not waited for; a start that fails is shown, and the window closes
    // all the same.
    if (StartProcess(game, {}) < 0) ShowStartFailure(game, errno);
  }
  MainForm->Close();
}

void TMainForm::StartUpdate(bool resetBackup, bool forceFullCheck, int32_t mode) {
  const DownloadSettings settings{AppSettings.address, AppSettings.gamePath, resetBackup, forceFullCheck,
                                  mode,                lblStatus,            downloadStatus, speedStatus,
                                  file_progress,       total_progress,       StartBtn,       FullCheckBtn,
                                  SoftCheckBtn,        strings.get(),        AppSettings.manifestKey};
  auto run = std::make_unique<TDownloaderThread>(true, &AppSettings.storedTimestamp, &taskbarList, settings);
  run->SetSupportLog(WindowSupportLog());
  // Deleting the previous run waits for its thread; its synchronised steps
  // are served meanwhile, so the wait cannot lock up.
  updateThread = std::move(run);
  updateThread->Start();
}

void TMainForm::FullCheckBtnClick(TControl&) {
  for (TImgBtn* button : {StartBtn, FullCheckBtn, SoftCheckBtn}) button->SetEnabled(false);
  StartUpdate(false, true, 0);
}

void TMainForm::SoftCheckBtnClick(TControl&) {
  for (TImgBtn* button : {StartBtn, FullCheckBtn, SoftCheckBtn}) button->SetEnabled(false);
  StartUpdate(false, true, 1);
}

void TMainForm::CloseBtnClick(TControl&) { ExitProcess(0); }

void TMainForm::MinBtnClick(TControl&) {
  // Both layers leave the screen; the background layer has the taskbar button.
  for (TMainForm* layer : {MainFormFG, MainForm})
    if (layer) layer->Minimize();
}

void TMainForm::WebsiteBtnClick(TControl&) { ShellOpen(Utf16ToUtf8(AppSettings.branding.websiteAddress)); }
void TMainForm::ForumBtnClick(TControl&) { ShellOpen(kForumAddress); }
void TMainForm::FbBtnClick(TControl&) { ShellOpen(kFacebookAddress); }
void TMainForm::CpBtnClick(TControl&) { ShellOpen(kControlPanelAddress); }
void TMainForm::LbBtnClick(TControl&) { ShellOpen(kLeaderboardAddress); }

void TMainForm::CreateBrowser() {
  browserReady = false;
  browser = std::make_unique<TWebBrowser>(*this);
  browser->SetBounds(Panel1->BoundsRect());
  browser->OnDocumentComplete = [this](TWebBrowser& sender, const std::string& url) {
    BrowserDocumentComplete(sender, url);
  };
  browser->OnBeforeNavigate = [this](TWebBrowser& sender, const std::string& url, bool& cancel) {
    BrowserBeforeNavigate(sender, url, cancel);
  };
  browser->OnNewWindow = [this](TWebBrowser& sender, bool& cancel) { BrowserNewWindow(sender, cancel); };
  browser->SetVisible(false);
}

void TMainForm::BrowserDocumentComplete(TWebBrowser& sender, const std::string&) {
  if (sender.ReadyState() != READYSTATE_COMPLETE) return;
  browserReady = true;
  sender.SetVisible(true);
  SendToBack(*Panel1);
  sender.BringToFront();
  Invalidate();
}

void TMainForm::BrowserBeforeNavigate(TWebBrowser&, const std::string& url, bool& cancel) {
  if (!browserReady) return;
  cancel = true;
  if (IsWebAddress(url)) ShellOpen(url);
}

void TMainForm::BrowserNewWindow(TWebBrowser& sender, bool& cancel) {
  if (!browserReady) return;
  cancel = true;
  MessageBox(Utf8ToUtf16(sender.LocationURL()), u"NewWindow2", MB_ICONINFORMATION);
}
