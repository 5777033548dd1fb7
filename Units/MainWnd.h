// Unit MainWnd: the launcher's window class TMainForm, created twice. The
// first instance (MainForm) is the application's main window and becomes the
// per-pixel-alpha background layer; the second (MainFormFG), owned by it, is
// the control layer that carries every control, the language strings, the
// skin pack, the browser and the current update run. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forms/controls.h"
#include "forms/host/form.h"
#include "forms/host/webbrowser.h"
#include "forms/stringlist.h"
#include "platform/taskbar.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread.h"
#include "Units/Imgbtn.h"
#include "Units/Pngpack.h"

class TMainForm : public TForm {
 public:
  // Builds the form and its controls from the form design.
  explicit TMainForm(TForm* owner);
  ~TMainForm() override;

  // The controls of the form design, in design order. The background layer
  // frees its controls at start-up; they are null from then on.
  TImage* background = nullptr;
  TALProgressBar* file_progress = nullptr;
  TImgBtn* CloseBtn = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* MinBtn = nullptr;
  TImgBtn* WebsiteBtn = nullptr;
  TImgBtn* ForumBtn = nullptr;
  TImgBtn* FbBtn = nullptr;
  TImgBtn* CpBtn = nullptr;
  TLabel* downloadStatus = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TLabel* lblStatus = nullptr;
  TImgBtn* engBtn = nullptr;
  TImgBtn* secondlangBtn = nullptr;
  TLabel* speedStatus = nullptr;
  TImgBtn* LbBtn = nullptr;
  TImgBtn* SoftCheckBtn = nullptr;
  TPanel* Panel1 = nullptr;

  // The window members. Update runs receive the address of taskbarList.
  ITaskbarList3* taskbarList = nullptr;
  std::unique_ptr<TStringList> strings;
  int32_t langBase = 0;
  TPngPack skinPack;
  std::unique_ptr<TBitmap> hitMask;
  std::unique_ptr<TDownloaderThread> updateThread;
  std::unique_ptr<TWebBrowser> browser;
  bool browserReady = false;

  // The creation handler: the background layer's start-up in MainForm, the
  // control layer's in the other instance.
  void FormCreate();

  // Steps of the start-up.
  void BuildBackgroundLayer();
  void BuildRegion();
  // Panel1's rectangle and the visible controls' rectangles, each image
  // button's fully transparent pixels toggled by exclusive-or.
  TRegion ControlRegion() const;
  void CreateTaskbarList();
  void DrawHitMask();
  void CreateBrowser();
  // Constructs a run, makes it updateThread (deleting the previous one,
  // which waits for it while serving its synchronised steps) and starts it.
  void StartUpdate(bool resetBackup, bool forceFullCheck, int32_t mode);

  // Languages.
  void ApplyLanguage(const std::u16string& argument);
  void engBtnClick(TControl& sender);
  void secondlangBtnClick(TControl& sender);

  // Window commands.
  void StartBtnClick(TControl& sender);
  void FullCheckBtnClick(TControl& sender);
  void SoftCheckBtnClick(TControl& sender);
  void CloseBtnClick(TControl& sender);
  void MinBtnClick(TControl& sender);
  void WebsiteBtnClick(TControl& sender);
  void ForumBtnClick(TControl& sender);
  void FbBtnClick(TControl& sender);
  void CpBtnClick(TControl& sender);
  void LbBtnClick(TControl& sender);
  void BrowserDocumentComplete(TWebBrowser& sender, const std::string& url);
  void BrowserBeforeNavigate(TWebBrowser& sender, const std::string& url, bool& cancel);
  void BrowserNewWindow(TWebBrowser& sender, bool& cancel);

  // The window's messages (hit test and move), for both layers.
  THitTest WMNCHitTest(int screenX, int screenY) override;
  void WMMove() override;
  // Closing either layer closes the main window, which ends the application.
  void WMClose() override;

 private:
  void BuildFromDesign();
  void FreeControls();
  void SwitchLanguage(const TImgBtn& button);

  std::vector<std::unique_ptr<TControl>> children_;  // child order
  std::unique_ptr<ITaskbarList3> taskbarOwner_;
};

extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// Whether the latest hit test on the control layer landed on a drag area;
// shared by both instances.
extern bool controlDrag;

// Creates a form into its global reference, runs its creation handler (an
// exception is shown in the standard error box and ends only that handler)
// and shows it.
void CreateForm(TMainForm*& reference, TForm* owner);

// The application's end, once its message loop has returned: both layers
// leave the screen at once and a running update is asked to stop. Should it
// not have ended within kCloseGrace, the process ends all the same: a
// transfer writes to a temporary that replaces its file only after the
// digest matched, so an abandoned one replaces nothing. Main thread only.
void EndApplication();
inline constexpr std::chrono::milliseconds kCloseGrace{800};

// Registers the font of the RCDATA resource `name` for this process. A
// failure shows "Failure" with the failed step as caption and ends the
// application with exit code 1.
void LoadFontResource(const std::u16string& name);
// The parts of a language's entry 0, "resource|face": the font resource's
// name (empty without a bar) and the face name (the whole entry without one).
std::u16string FontResourceName(const std::u16string& entry);
std::u16string FontFaceName(const std::u16string& entry);
// String `id` of the launcher's string table; empty when absent.
std::u16string LoadResString(int32_t id);
