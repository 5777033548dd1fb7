// Start-up: the creation handler of both instances and the creation of a
// form into its global reference.
#include "platform/exceptions.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/MainWnd.h"
#include "Units/MainWnd_settings.h"
#include "Units/Misc.h"

void TMainForm::FormCreate() {
  if (this == MainForm) {
    LoadSettings();
    if (!AppSettings.skipDesktopIcon)
      CreateDesktopIcon(ExecutablePath(), AppSettings.shortcutName, LauncherFolder(), u"Play Mirra");
    BuildBackgroundLayer();
    return;
  }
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
