// Start-up and end: the creation handler of both instances, the creation of
// a form into its global reference and the application's end.
#include <thread>

#include "platform/exceptions.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/MainWnd.h"
#include "Units/MainWnd_settings.h"
#include "Units/MainWnd_support_log.h"
#include "Units/Misc.h"

void TMainForm::FormCreate() {
  if (this == MainForm) {
    LoadSettings();
    OpenSupportLog();
    SetCaption(AppSettings.branding.title);
    if (!AppSettings.skipDesktopIcon)
      CreateDesktopIcon(ExecutablePath(), AppSettings.shortcutName, LauncherFolder(),
                        AppSettings.branding.shortcutDescription);
    BuildBackgroundLayer();
    return;
  }
  SetCaption(AppSettings.branding.title);
  skinPack.LoadFromResource(1);
  // Every language's font, even when two name the same resource.
  for (int32_t base = 0;; base += 100) {
    const std::u16string entry = LoadResString(base);
    if (entry.empty()) break;
    LoadFontResource(FontResourceName(entry));
  }
  ApplyLanguage(u"");
  BuildRegion();
  CreateTaskbarList();
  for (TImgBtn* button : {StartBtn, FullCheckBtn, SoftCheckBtn}) button->SetEnabled(false);
  DrawHitMask();
  CreateBrowser();
  StartUpdate(AppSettings.resetBackup, false, 0);
}

void CreateForm(TMainForm*& reference, TForm* owner) {
  reference = new TMainForm(owner);
  try {
    reference->FormCreate();
  } catch (const Exception& e) {
    ShowException(e.Message());
  } catch (const std::exception& e) {
    ShowException(Utf8ToUtf16(e.what()));
  }
  reference->Show();
}

void EndApplication() {
  for (TMainForm* layer : {MainFormFG, MainForm})
    if (layer) layer->Hide();
  Application::Flush();
  TDownloaderThread* run = MainFormFG ? MainFormFG->updateThread.get() : nullptr;
  if (!run || run->Finished()) return;
  run->Terminate();
  // Deleting the window waits for the run; this bounds that wait.
  std::thread([] {
    std::this_thread::sleep_for(kCloseGrace);
    ExitProcess(0);
  }).detach();
}
