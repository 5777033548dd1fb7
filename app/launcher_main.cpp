// The launcher: the skinned window over the update engine. It reads no
// command line and no environment setting of its own; everything it needs
// is stamped into its resources by Skinwright. It works in its own folder.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "forms/host/form.h"
#include "platform/desktop/desktop.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "Units/MainWnd.h"

int main() {
  if (!Application::Initialize()) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "launcher: cannot open the X display %s\n", display ? display : "(DISPLAY is not set)");
    return 1;
  }
  InstallDesktopServices();
  // The game folder is the launcher's own, whatever folder started it (a
  // file manager, a script): a run from elsewhere would split the install
  // between that folder and data.dat beside the launcher. A folder that
  // cannot be entered is shown as other file errors are: its path, captioned
  // with the error number.
  if (const int error = EnterFolder(LauncherFolder()); error != 0) {
    MessageBox(LauncherFolder(), Utf8ToUtf16(std::to_string(error)), MB_ICONERROR);
    return 1;
  }
  // One launcher per game folder, taken before anything in it is touched: a
  // second one (a second double-click) shows the first and leaves the
  // folder alone.
  const FolderLockResult lock = LockGameFolder(LauncherFolder());
  if (lock.hold == FolderHold::HeldElsewhere) {
    if (lock.holder != 0 && BringProcessWindowsToFront(lock.holder)) return 0;
    MessageBox(u"Another launcher is already running in this game folder:\n" + DisplayPath(LauncherFolder()),
               u"Launcher", MB_ICONINFORMATION);
    return 1;
  }
  // A folder where no lock can be taken (a read-only one, a share without
  // locks) is updated as before: the run itself says what fails there.
  if (lock.hold == FolderHold::Unavailable)
    std::fprintf(stderr, "launcher: cannot lock the game folder (%s): %s; going on without the lock\n",
                 Utf16ToUtf8(lock.lockPath).c_str(), ErrorText(lock.error).c_str());
  // Resources that cannot be read are none: the window then says what it
  // misses, as for a launcher never stamped. Why they could not be read
  // (a damaged stamp, say) is for whoever looks at the output.
  if (const std::string why = OwnResourcesError(); !why.empty())
    std::fprintf(stderr, "launcher: cannot read its own resources: %s\n", why.c_str());
  // A self-update ends the application from the main thread: closing the
  // main window leaves the message loop.
  SetTerminateHandler([] {
    if (MainForm) MainForm->Close();
  });
  try {
    CreateForm(MainForm, nullptr);
    CreateForm(MainFormFG, MainForm);
    Application::Run();
  } catch (const Exception& e) {
    ShowException(e.Message());
  } catch (const std::exception& e) {
    ShowException(Utf8ToUtf16(e.what()));
  } catch (...) {
    ShowException(u"");
  }
  EndApplication();
  // The control layer is owned by the main window and goes first: its run
  // may still need the main thread while it ends.
  delete MainFormFG;
  delete MainForm;
  return 0;
}
